/*
 * Checks conversion between DMX sound lumps and 8-bit mono PCM WAV files in both directions, and
 * that lumps with broken headers are neither converted nor classified as sounds. Lumps come from
 * the dmx_lump helper and WAVs from wav_file. Each produced WAV is read back through fields_of,
 * which relies on the 44-byte layout that wav_for_dmx_sound is expected to write.
 */
#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wad.h"
#include "wad_lumps.h"

namespace {

using namespace wad_lumps;
using vesmar::lump_form;

// The fmt fields and sample bytes that fields_of reads from a produced WAV.
struct wav_fields {
    std::uint16_t format, channels, bits;
    std::uint32_t rate;
    bytes samples;
};

// Reads at fixed offsets, so it holds only when the data chunk directly follows a 16-byte fmt
// chunk: format at 20, channels at 22, rate at 24, bits at 34, data length at 40 and samples from
// 44. It also checks the RIFF tag and that the RIFF size is the file size less its 8-byte tag and
// size field.
wav_fields fields_of(const bytes& wav) {
    EXPECT_EQ(bytes(wav.begin(), wav.begin() + 4), text_bytes("RIFF"));
    EXPECT_EQ(vesmar::read_u32_le(wav, 4), wav.size() - 8);
    const std::uint32_t data_length = vesmar::read_u32_le(wav, 40);
    return {vesmar::read_u16_le(wav, 20), vesmar::read_u16_le(wav, 22), vesmar::read_u16_le(wav, 34),
            vesmar::read_u32_le(wav, 24), bytes(wav.begin() + 44, wav.begin() + 44 + data_length)};
}

TEST(dmx_sound, becomes_a_wav_of_its_samples_and_comes_back_as_it_was) {
    // Samples spanning the midpoint 0x80 and both extremes, to show each 8-bit value passes
    // through unchanged.
    const bytes samples{0x80, 0x90, 0x70, 0xFF, 0x00};
    // A tool's sound without lead bytes, opening on a run of one value like a lead-in.
    bytes opening(38, 0x30);
    // Bytes 0 to 19 become 0x10, byte 20 becomes 0x20, bytes 21 to 36 stay 0x30 and byte 37
    // becomes 0x40. The expected WAV keeps all 38, so the converter must not strip a leading run
    // it might take for a lead-in.
    std::fill_n(opening.begin(), 20, 0x10);
    opening[20] = 0x20;
    opening.back() = 0x40;
    const struct {
        const char* name;
        bytes lump;
        bytes samples;
        // Set only where the lump already has lead bytes and nothing after its samples, the one
        // layout dmx_sound_for_wav writes back.
        bool comes_back;
    } cases[] = {
        {"id's lead-in and lead-out", dmx_lump(11025, samples, true), samples, true},
        {"no lead bytes", dmx_lump(22050, samples, false), samples, false},
        {"no lead bytes, opening on a run", dmx_lump(11025, opening, false), opening, false},
        {"bytes after the samples", [&] {
             // Three bytes past the counted samples; the WAV must carry only the counted samples,
             // so this lump cannot come back byte for byte.
             bytes b = dmx_lump(11025, samples, true);
             b.resize(b.size() + 3, 0x11);
             return b;
         }(),
         samples, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<bytes> wav = vesmar::wav_for_dmx_sound(c.lump);
        ASSERT_TRUE(wav);
        const wav_fields fields = fields_of(*wav);
        EXPECT_EQ(fields.format, 1);
        EXPECT_EQ(fields.channels, 1);
        EXPECT_EQ(fields.bits, 8);
        // The WAV rate is the 16-bit little-endian value at lump offset 2, e.g. 22050 in the
        // second case.
        EXPECT_EQ(fields.rate, vesmar::read_u16_le(c.lump, 2));
        EXPECT_EQ(fields.samples, c.samples);
        // The reverse conversion always writes lead bytes and drops trailing ones, so the
        // expectation is rebuilt with lead bytes at the lump's rate; the 1 MiB limit is far above
        // any lump here.
        const bytes back = vesmar::dmx_sound_for_wav(*wav, 1 << 20);
        EXPECT_EQ(back, dmx_lump(vesmar::read_u16_le(c.lump, 2), c.samples, true));
        if (c.comes_back) {
            EXPECT_EQ(back, c.lump);
        }
    }
}

TEST(dmx_sound, a_broken_header_makes_no_sound) {
    // The 32-bit count at offset 4 covers the 3 samples and 32 lead bytes; with the 8 header bytes
    // that makes 43.
    const bytes fine = dmx_lump(11025, {1, 2, 3}, true);  // 43 bytes, 35 counted
    const struct {
        const char* name;
        std::function<void(bytes&)> break_it;
    } cases[] = {
        {"a sample count too big", [](bytes& b) { set32(b, 4, 36); }},
        {"a sample count near 4 GiB", [](bytes& b) { set32(b, 4, 0xFFFFFFFF); }},
        {"no samples", [](bytes& b) { set32(b, 4, 0); }},
        {"another format", [](bytes& b) { b[0] = 2; }},
        {"no rate", [](bytes& b) { b[2] = b[3] = 0; }},
        {"cut inside the header", [](bytes& b) { b.resize(7); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case breaks its own copy, so one case's change never reaches the next.
        bytes broken = fine;
        c.break_it(broken);
        EXPECT_FALSE(vesmar::wav_for_dmx_sound(broken));
        // One lump named DSX spanning the whole broken buffer and starting as other, so only
        // classify_lumps can set its form.
        std::vector<vesmar::wad_lump> lumps{{"DSX", 0, static_cast<std::uint32_t>(broken.size()), lump_form::other}};
        // The reader returns the broken bytes for any lump; its form must end up anything but
        // sound, in step with wav_for_dmx_sound refusing it.
        vesmar::classify_lumps(lumps, [&](const vesmar::wad_lump&) { return vesmar::bytes_view(broken); });
        EXPECT_NE(lumps[0].form, lump_form::sound);
    }
}

// A WAV file of these frames' bytes, a LIST chunk of odd length before its samples.
bytes wav_file(std::uint16_t format, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits, const bytes& data) {
    // The RIFF size starts as 0 and is patched once the whole length is known.
    bytes out = text_bytes("RIFF");
    put32(out, 0);
    const bytes tags = text_bytes("WAVEfmt ");
    out.insert(out.end(), tags.begin(), tags.end());
    put32(out, 16);
    put16(out, format);
    put16(out, channels);
    put32(out, rate);
    // Byte rate and block align use the usual PCM formulas, e.g. 22050 Hz, 2 channels and 16 bits
    // give 88200 and 4.
    put32(out, rate * channels * bits / 8);
    put16(out, static_cast<std::uint16_t>(channels * bits / 8));
    put16(out, bits);
    const bytes list = text_bytes("LIST");
    out.insert(out.end(), list.begin(), list.end());
    // The LIST chunk declares 3 bytes but 4 follow, since RIFF pads an odd chunk to even length; a
    // reader skipping only the declared 3 would miss the data tag.
    put32(out, 3);
    out.insert(out.end(), {'a', 'b', 'c', 0});
    const bytes tag = text_bytes("data");
    out.insert(out.end(), tag.begin(), tag.end());
    put32(out, static_cast<std::uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    set32(out, 4, static_cast<std::uint32_t>(out.size() - 8));
    return out;
}

// Each int goes through put16 as a 16-bit word; the unsigned cast is modular, so negatives keep
// their two's complement bits.
bytes pcm16(std::initializer_list<int> values) {
    bytes out;
    for (const int v : values) {
        put16(out, static_cast<std::uint16_t>(v));
    }
    return out;
}

TEST(dmx_sound, from_a_wav_mixes_down_to_8_bit_mono_at_its_rate) {
    // Stereo frames average their channels: 0 and 255 give 128, and 10 and 30 give 20. The 16-bit
    // cases fit floor(v / 256) + 128: -32768 gives 0, 256 gives 129 and -129 gives 127. The lone 5
    // of the cut frame is dropped.
    const struct {
        const char* name;
        std::uint16_t channels, bits;
        bytes data;
        bytes samples;
    } cases[] = {
        {"8-bit mono", 1, 8, {0, 128, 255}, {0, 128, 255}},
        {"8-bit stereo", 2, 8, {0, 255, 200, 200, 10, 30}, {128, 200, 20}},
        {"16-bit mono", 1, 16, pcm16({-32768, 32767, 0, 256, -129}), {0, 255, 128, 129, 127}},
        {"16-bit stereo", 2, 16, pcm16({1000, -1000, -32768, -32768, 32767, 32767}), {128, 0, 255}},
        {"a frame cut short", 2, 16, pcm16({0, 0, 5}), {128}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case is wrapped at 22050 Hz and must come back as a lump with lead bytes at that
        // rate.
        const bytes dmx = vesmar::dmx_sound_for_wav(wav_file(1, c.channels, 22050, c.bits, c.data), 1 << 20);
        EXPECT_EQ(dmx, dmx_lump(22050, c.samples, true));
    }
}

TEST(dmx_sound, from_a_wav_refuses_what_it_cannot_make_or_that_is_too_long) {
    // 100 samples make a 140-byte lump: 8 header bytes, 32 lead bytes and the samples.
    const bytes samples(100, 0x80);
    const struct {
        const char* name;
        bytes wav;
        std::size_t max_length;
    } cases[] = {
        {"not RIFF", text_bytes("RIFX....WAVE"), 1 << 20},
        {"float samples", wav_file(3, 1, 11025, 32, bytes(400, 0)), 1 << 20},
        {"24 bits", wav_file(1, 1, 11025, 24, bytes(300, 0)), 1 << 20},
        {"three channels", wav_file(1, 3, 11025, 8, bytes(300, 0)), 1 << 20},
        {"a rate past 65535", wav_file(1, 1, 96000, 8, samples), 1 << 20},
        {"no samples chunk", without_last(wav_file(1, 1, 11025, 8, {}), 8), 1 << 20},
        {"a byte too long", wav_file(1, 1, 11025, 8, samples), 8 + 32 + 100 - 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every refusal is an invalid_argument. "no samples chunk" drops the last 8 bytes, the
        // data tag and its zero length; "a byte too long" allows one byte under the 140 needed.
        EXPECT_THROW(vesmar::dmx_sound_for_wav(c.wav, c.max_length), std::invalid_argument);
    }
    // At exactly 140 the lump is made, so the length limit is inclusive.
    EXPECT_EQ(vesmar::dmx_sound_for_wav(wav_file(1, 1, 11025, 8, samples), 8 + 32 + 100).size(), 140U);
}

}  // namespace
