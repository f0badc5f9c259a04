// Writes the fuzzers' seed corpora: real pictures made by Qt, magics, text and patch inputs.
#include <filesystem>
#include <fstream>
#include <string>

#include <QGuiApplication>
#include <QImage>

#include "../hostile.h"
#include "../patches.h"
#include "../pictures.h"
#include "../windows_resources.h"
#include "signatures.h"

namespace fs = std::filesystem;

namespace {

void write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// An input of the patch formats' target: its mode, the choice of memory held, the source's length,
// the source, then the patch (or the target, for a round trip).
std::string patch_input(int mode, int held, const std::string& source, const patches::bytes& rest) {
    std::string input{static_cast<char>(mode), static_cast<char>(held), static_cast<char>(source.size() & 0xFF),
                      static_cast<char>(source.size() >> 8)};
    return input + source + std::string(rest.begin(), rest.end());
}

patches::bytes as_bytes(const std::string& s) { return {s.begin(), s.end()}; }

// The hostile patches of the tests, a patch of every BPS action with copies from far back, and a
// pair of files for the writers.
void write_patch_seeds(const fs::path& folder) {
    constexpr int apply = 0;
    constexpr int round_trip = 1;
    constexpr int held_8_bytes = 3;
    const std::string small_image(4096, '\x11');
    write(folder / "bps_declaring_64_gib", patch_input(apply, held_8_bytes, "", patches::bps_declaring(1ULL << 36)));
    const std::string repeated(4096, 'x');
    write(folder / "bps_repeated_byte",
          patch_input(apply, held_8_bytes, "", patches::bps_of_repeated_byte(repeated.size(), hostile::crc32(repeated))));

    const std::string source = "0123456789";
    patches::bytes actions;
    patches::put_action(actions, patches::source_read, 2);
    patches::put_action(actions, patches::target_read, 8);
    actions.insert(actions.end(), {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'});
    patches::put_action(actions, patches::target_copy, 8);
    patches::put_move(actions, 2);
    patches::put_action(actions, patches::source_copy, 4);
    patches::put_move(actions, 2);
    patches::put_action(actions, patches::target_copy, 22);
    patches::put_move(actions, -10);
    std::string target = "01abcdefghabcdefgh2345";
    target += target;
    write(folder / "bps_every_action",
          patch_input(apply, held_8_bytes, source,
                      patches::bps(as_bytes(source), target.size(), actions, hostile::crc32(target))));

    write(folder / "ips_run_of_nothing",
          patch_input(apply, held_8_bytes, small_image, patches::ips({patches::ips_run(0xFFFFFF, 0, 0)})));
    write(folder / "ips_runs_and_cut",
          patch_input(apply, held_8_bytes, small_image,
                      patches::ips({patches::ips_run(10, 300, 'a'), patches::ips_run(5000, 3, 'b')})));
    std::string changed = small_image;
    changed.replace(100, 40, std::string(40, '\x22'));
    changed.replace(900, 5, "hello");
    changed += "longer";
    write(folder / "round_trip", patch_input(round_trip, held_8_bytes, small_image, as_bytes(changed)));
}

// The windows_resources target takes a mode byte (0 PE, 1 icon file, 2 bitmap, 3 BMP file and old
// bitmap) and the bytes: the tests' fixtures.
void write_windows_resources_seeds(const fs::path& folder) {
    namespace wr = windows_resources;
    const auto input = [](char mode, const wr::bytes& b) { return std::string(1, mode) + std::string(b.begin(), b.end()); };
    const std::vector<wr::resource> resources = {
        {{0, u"PICTURES"}, {0, u"NAMED"}, 0, wr::bitmap_dib(3, 2, 24)},
        {{2, {}}, {101, {}}, 1033, wr::bitmap_dib(5, 3, 8, false, 16)},
        {{3, {}}, {1, {}}, 1033, wr::icon_image(16, 16, 4)},
        {{14, {}}, {1, {}}, 1033, wr::icon_group(1, {{16, 16, 4, 296, 1}})},
    };
    write(folder / "pe32", input(0, wr::pe_file(false, resources).file));
    write(folder / "pe32_plus", input(0, wr::pe_file(true, resources).file));
    write(folder / "ico", input(1, wr::icon_file(1, {{16, 16, 1, 4, wr::icon_image(16, 16, 4)}, {0, 0, 1, 32, wr::png_start(256)}})));
    write(folder / "cur", input(1, wr::icon_file(2, {{32, 32, 5, 7, wr::icon_image(32, 32, 1)}})));
    write(folder / "dib", input(2, wr::bitmap_dib(5, 3, 8, true, 16)));
    write(folder / "icon_image", input(2, wr::icon_image(16, 16, 32)));
    wr::bytes pair = wr::bitmap_dib(5, 3, 24);
    pair.insert(pair.begin(), {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0});
    wr::append(pair, wr::bitmap_dib(5, 3, 24, false, 0, 1));
    pair.resize(pair.size() + 14, 0);
    write(folder / "put_back", input(3, pair));
}

}  // namespace

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    const fs::path root = argc > 1 ? argv[1] : "fuzz-seeds";
    QImage picture(12, 9, QImage::Format_RGB32);
    for (int y = 0; y < 9; ++y) {
        for (int x = 0; x < 12; ++x) {
            picture.setPixel(x, y, qRgb(x * 20, y * 25, (x * y) & 0xFF));
        }
    }
    const std::string samples[] = {pictures::encode(picture, "PNG"), pictures::encode(picture, "JPG"), pictures::gif(),
                                   pictures::encode(picture, "BMP")};
    // The codec target takes a selector byte and the picture without its magic.
    const std::size_t magic_lengths[] = {8, 3, 4, 2};
    for (int k = 0; k < 4; ++k) {
        write(root / "codec" / ("picture" + std::to_string(k)), std::string(1, static_cast<char>(k)) + samples[k].substr(magic_lengths[k]));
        write(root / "carve_harvest" / ("picture" + std::to_string(k)), "some text\x01" + samples[k] + "RIFF" + "ID3 more text");
    }
    // A TGA has no magic: its selector is its row's place among the picture rows, its bytes whole,
    // raw and in run-length packets (a run of each row's first pixel, then the rest as they are).
    std::size_t tga_selector = 0;
    for (std::size_t s = 0; s < vesmar::signature_index_of("tga"); ++s) {
        tga_selector += vesmar::signatures[s].kind == vesmar::media_kind::picture ? 1 : 0;
    }
    const auto tga_header = [](char type) {
        return std::string{0, 0, type, 0, 0, 0, 0, 0, 0, 0, 0, 0, 12, 0, 9, 0, 24, 0};
    };
    std::string raw_tga = tga_header(2), packed_tga = tga_header(10);
    for (int y = 8; y >= 0; --y) {
        packed_tga += std::string{static_cast<char>(0x81)} + std::string(3, static_cast<char>(y)) + static_cast<char>(9);
        for (int x = 0; x < 12; ++x) {
            const QRgb p = picture.pixel(x, y);
            const std::string bgr{static_cast<char>(qBlue(p)), static_cast<char>(qGreen(p)), static_cast<char>(qRed(p))};
            raw_tga += bgr;
            packed_tga += x >= 2 ? bgr : "";
        }
    }
    write(root / "codec" / "tga_raw", std::string(1, static_cast<char>(tga_selector)) + raw_tga);
    write(root / "codec" / "tga_packets", std::string(1, static_cast<char>(tga_selector)) + packed_tga);
    // Bombs and damaged pictures: with the codec's time limit, any that slips past the header checks
    // and costs seconds is reported as a fault.
    const std::string jpeg = samples[1];
    const std::string hostile_pictures[] = {
        hostile::rle8_bmp_ending_at_once(),
        hostile::rle8_bmp(23170, 23170, hostile::rle8_rows(200, 2)),
        hostile::gif_screen_without_pixels(),
        hostile::png_of_zeros(2000, 2000),
        hostile::progressive_jpeg_with_scans(3000),
        jpeg.substr(0, jpeg.size() / 2) + "\xFF\xD9",
    };
    int n = 0;
    for (const std::string& bomb : hostile_pictures) {
        const int k = bomb.starts_with("\x89PNG") ? 0 : bomb.starts_with("\xFF\xD8") ? 1 : bomb.starts_with("GIF") ? 2 : 3;
        const std::string name = "hostile" + std::to_string(n++);
        write(root / "codec" / name, std::string(1, static_cast<char>(k)) + bomb.substr(magic_lengths[k]));
        write(root / "carve_harvest" / name, "text\x01" + bomb);
    }
    static const char runs[] = "abcd\0ab\tcd  x\x1fIEND\xFF\xD8\xFF\xD9GIF8;BM\x06\0\0\0";
    write(root / "carve_harvest" / "runs", std::string(runs, sizeof runs - 1));
    write(root / "patch" / "fits", std::string("\x02\x00\x04\x00\x03", 5) + std::string(16, 'x'));
    write(root / "patch" / "past_end", std::string("\x0e\x00\x04\x00\x01", 5) + std::string(16, 'x'));
    write_patch_seeds(root / "patch_formats");
    write_windows_resources_seeds(root / "windows_resources");
    return 0;
}
