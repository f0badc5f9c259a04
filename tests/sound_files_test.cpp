// Ogg and FLAC files as Debian's encoders write them (sox and opusenc, which scripts/install-deps.sh
// installs), made once per run: their pages, frames and CRCs are the encoders' own, not ours.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fixtures.h"
#include "signatures.h"

using vesmar::structure_fault;

namespace {

struct encoded_sound {
    const char* name;
    std::string tag;
    std::string bytes;
};

// Runs a shell command in folder, failing the test when it fails.
bool run_in(const fixtures::temp_dir& folder, const std::string& command) {
    const std::string line = "cd '" + folder.path().string() + "' && " + command + " >/dev/null 2>&1";
    const int status = std::system(line.c_str());
    EXPECT_EQ(status, 0) << command << " failed; scripts/install-deps.sh installs sox and opus-tools";
    return status == 0;
}

// A second of pink noise (repeatable, so every run makes the same files) as each encoder writes it.
const std::vector<encoded_sound>& encoded_sounds() {
    static const std::vector<encoded_sound> sounds = [] {
        fixtures::temp_dir folder;
        const bool made = run_in(folder, "sox -R -n -r 16000 -c 1 -b 16 noise.wav synth 1 pinknoise vol 0.5") &&
                          run_in(folder, "sox noise.wav vorbis.ogg") && run_in(folder, "sox noise.wav noise.flac") &&
                          run_in(folder, "opusenc --quiet noise.wav opus.ogg");
        if (!made) {
            return std::vector<encoded_sound>{};
        }
        return std::vector<encoded_sound>{
            {"Ogg Vorbis by sox", "ogg", fixtures::read_file(folder / "vorbis.ogg")},
            {"Ogg Opus by opusenc", "ogg", fixtures::read_file(folder / "opus.ogg")},
            {"FLAC by sox", "flac", fixtures::read_file(folder / "noise.flac")},
        };
    }();
    return sounds;
}

std::string random_text(std::size_t n, std::uint32_t seed) {
    const auto bytes = fixtures::random_bytes(n, seed);
    return {bytes.begin(), bytes.end()};
}

// The finds of one tag in an image.
std::vector<vesmar::find> finds_of(const std::string& image, const std::string& tag) {
    std::vector<vesmar::find> finds;
    vesmar::carve(fixtures::bytes(image), [&](const vesmar::find& f) {
        if (f.sig().tag == tag) {
            finds.push_back(f);
        }
    });
    return finds;
}

TEST(sound_files, each_encoded_file_among_random_bytes_is_one_exact_find) {
    ASSERT_EQ(encoded_sounds().size(), 3u);
    for (const encoded_sound& sound : encoded_sounds()) {
        SCOPED_TRACE(sound.name);
        ASSERT_GT(sound.bytes.size(), 1000u);
        const std::string image = random_text(1000, 1) + sound.bytes + random_text(777, 2);
        const std::vector<vesmar::find> finds = finds_of(image, sound.tag);
        ASSERT_EQ(finds.size(), 1u);
        EXPECT_EQ(finds[0].offset, 1000u);
        EXPECT_EQ(finds[0].size(), sound.bytes.size());
        EXPECT_FALSE(finds[0].chance);
        EXPECT_FALSE(finds[0].end_estimated);
        EXPECT_EQ(finds[0].fault, structure_fault::none);
    }
}

TEST(sound_files, two_encoded_files_back_to_back_are_two_finds) {
    for (const encoded_sound& sound : encoded_sounds()) {
        SCOPED_TRACE(sound.name);
        const std::vector<vesmar::find> finds = finds_of(sound.bytes + sound.bytes, sound.tag);
        ASSERT_EQ(finds.size(), 2u);
        EXPECT_EQ(finds[0].size(), sound.bytes.size());
        EXPECT_EQ(finds[1].offset, sound.bytes.size());
        EXPECT_EQ(finds[1].size(), sound.bytes.size());
    }
}

// A cut file, and one with a byte flipped halfway through: their faults, whatever the encoder.
TEST(sound_files, a_cut_or_flipped_encoded_file_is_told_apart) {
    for (const encoded_sound& sound : encoded_sounds()) {
        std::string flipped = sound.bytes;
        flipped[flipped.size() / 2] ^= 0x10;
        const struct {
            const char* what;
            std::string image;
            structure_fault fault;
        } cases[] = {
            {"cut", random_text(500, 3) + sound.bytes.substr(0, sound.bytes.size() * 2 / 3), structure_fault::cut_off},
            {"flipped", random_text(500, 3) + flipped + random_text(500, 4), structure_fault::damaged},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(sound.name) + ", " + c.what);
            const std::vector<vesmar::find> finds = finds_of(c.image, sound.tag);
            ASSERT_FALSE(finds.empty());
            EXPECT_EQ(finds[0].offset, 500u);
            EXPECT_FALSE(finds[0].chance);
            EXPECT_EQ(finds[0].fault, c.fault);
        }
    }
}

}  // namespace
