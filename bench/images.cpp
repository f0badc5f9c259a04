/*
 * Generates synthetic image files for the benchmarks. Several writers start from a buffer of
 * xorshift noise and copy in encoded pictures, sounds, text, compressed streams or crafted
 * pictures from hostile, each kept clear of its neighbours. Others build letter runs, text lines,
 * a concatenation of files under /usr, or a sparse file with finds past 4 GiB. The xorshift
 * generator, photo_like and the small WAV, MP3 and text builders feed the writers, and those that
 * take a seed draw their random bytes from it. Some writers return what a test needs to check a
 * scan: a picture count, an archive offset or the tags and offsets of placed finds.
 */
#include "images.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include "compressed.h"
#include "hostile.h"
#include "image_file.h"
#include "pictures.h"
#include "safe_write.h"

namespace bench {

namespace {

// Shift-and-xor generator. A zero state would stay zero forever, hence the seed | 1 at the
// callers.
struct xorshift {
    std::uint64_t state;
    std::uint64_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    // Whole 8-byte values are copied in host byte order, then each tail byte takes the low byte of
    // one fresh value. For example, n = 13 uses one value for bytes 0 to 7 and five more for bytes
    // 8 to 12.
    void fill(std::uint8_t* p, std::uint64_t n) {
        std::uint64_t i = 0;
        for (; i + 8 <= n; i += 8) {
            const std::uint64_t v = next();
            std::memcpy(p + i, &v, 8);
        }
        for (; i < n; ++i) {
            p[i] = static_cast<std::uint8_t>(next());
        }
    }
};

void save(const std::filesystem::path& path, const vesmar::byte_buffer& buffer) {
    vesmar::write_file_atomically(path, buffer.bytes());
}

QImage photo_like(int width, int height, xorshift& rng) {
    QImage image(width, height, QImage::Format_RGB32);
    // phase, 0 to 96, shifts this picture's green gradient. One draw per pixel follows, so a
    // picture's size changes every later draw from the same generator.
    const int phase = static_cast<int>(rng.next() % 97);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int noise = static_cast<int>(rng.next() % 24);
            line[x] = qRgb((x * 255 / width + noise) & 0xFF, (y * 255 / height + phase) & 0xFF,
                           ((x + y) * 3 + noise * 2) & 0xFF);
        }
    }
    return image;
}


// GIF through ImageMagick when it is there (Qt has no GIF writer), else a 1x1 GIF.
std::string gif_of(const QImage& image, const std::filesystem::path& work) {
    // Both temporaries have fixed names in work, so successive calls reuse them and delete them
    // after reading. The paths are quoted for the shell, and a failed or absent converter leaves
    // bytes empty.
    const std::filesystem::path png = work / "bench-gif-source.png";
    const std::filesystem::path gif = work / "bench-gif.gif";
    image.save(QString::fromStdString(png.string()), "PNG");
    const std::string command = "/usr/bin/convert '" + png.string() + "' '" + gif.string() + "' 2>/dev/null";
    std::string bytes;
    if (std::system(command.c_str()) == 0) {
        std::ifstream in(gif, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::filesystem::remove(png);
    std::filesystem::remove(gif);
    if (bytes.empty()) {
        bytes = pictures::gif();
    }
    return bytes;
}

// Signed 16-bit sine samples are written low byte first. The RIFF length counts "WAVE", the
// 24-byte fmt chunk, the 8-byte data header and the samples: 20000 samples give 4 + 24 + 8 + 40000
// = 40036.
std::string wav_of(int samples, int pitch) {
    std::string data;
    for (int i = 0; i < samples; ++i) {
        const auto v = static_cast<std::int16_t>(12000 * std::sin(i * pitch * 0.001));
        data.push_back(static_cast<char>(v & 0xFF));
        data.push_back(static_cast<char>((v >> 8) & 0xFF));
    }
    const auto le32 = [](std::uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    const std::string fmt = std::string("fmt ") + le32(16) + std::string("\x01\x00\x01\x00", 4) + le32(22050) +
                            le32(44100) + std::string("\x02\x00\x10\x00", 4);
    return "RIFF" + le32(static_cast<std::uint32_t>(4 + fmt.size() + 8 + data.size())) + "WAVE" + fmt + "data" +
           le32(static_cast<std::uint32_t>(data.size())) + data;
}

std::string mp3_of(int frames, xorshift& rng) {
    // A 10-byte ID3 header, then per frame a 4-byte header and 413 random bytes, 417 bytes each.
    // 40 frames make 10 + 16680 bytes.
    std::string s("ID3\x04\x00\x00\x00\x00\x00\x00", 10);
    for (int f = 0; f < frames; ++f) {
        s += std::string("\xFF\xFB\x90\x64", 4);
        for (int i = 0; i < 413; ++i) {
            s.push_back(static_cast<char>(rng.next()));
        }
    }
    return s;
}

std::string text_document(int lines, xorshift& rng) {
    static const char* const words[] = {"firmware", "texture", "level",   "player", "dialog", "version",
                                        "config",   "sound",   "palette", "sprite", "header", "string"};
    std::string s;
    for (int l = 0; l < lines; ++l) {
        // 3 to 11 words per line, drawn from the twelve above, with spaces between and a line feed
        // after the last.
        const int n = 3 + static_cast<int>(rng.next() % 9);
        for (int w = 0; w < n; ++w) {
            s += words[rng.next() % 12];
            s += w + 1 < n ? " " : "\n";
        }
    }
    return s;
}

}  // namespace

void write_random_image(const std::filesystem::path& path, std::uint64_t size, std::uint64_t seed) {
    vesmar::byte_buffer buffer(size);
    xorshift rng{seed | 1};
    rng.fill(buffer.data(), size);
    save(path, buffer);
}

void write_realistic_image(const std::filesystem::path& path, std::uint64_t size, std::uint64_t seed) {
    vesmar::byte_buffer buffer(size);
    xorshift rng{seed | 1};
    rng.fill(buffer.data(), size);

    // 120 PNG and JPEG pictures alternating (odd i is JPEG), 40 BMP, 8 GIFs five times each, 20
    // WAV and 20 MP3, and 60 texts: 300 items in all.
    std::vector<std::string> items;
    for (int i = 0; i < 120; ++i) {
        const int w = 64 + static_cast<int>(rng.next() % 900);
        const int h = 48 + static_cast<int>(rng.next() % 700);
        items.push_back(pictures::encode(photo_like(w, h, rng), i % 2 ? "JPG" : "PNG"));
    }
    for (int i = 0; i < 40; ++i) {
        items.push_back(pictures::encode(photo_like(64 + static_cast<int>(rng.next() % 400), 64 + static_cast<int>(rng.next() % 300), rng), "BMP"));
    }
    // The GIF temporaries are made in the target file's folder.
    const std::filesystem::path work = path.parent_path();
    for (int i = 0; i < 8; ++i) {
        const std::string gif = gif_of(photo_like(40 + 30 * i, 30 + 20 * i, rng), work);
        for (int copy = 0; copy < 5; ++copy) {
            items.push_back(gif);
        }
    }
    for (int i = 0; i < 20; ++i) {
        items.push_back(wav_of(20000 + 3000 * i, 20 + i));
        items.push_back(mp3_of(40 + i, rng));
    }
    for (int i = 0; i < 60; ++i) {
        items.push_back(text_document(50 + i * 5, rng));
    }

    // Spread the items over the image, each in its own stretch, at an odd offset.
    const std::uint64_t stretch = size / items.size();
    // Each of the 300 items gets size / 300 bytes, about 1 MiB for a 300 MiB image. 7919 is prime
    // and shares no factor with 300, so i * 7919 mod 300 visits every item once, in a shuffled
    // order.
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::string& item = items[(i * 7919) % items.size()];
        // Items too big for their stretch are dropped, so small images hold fewer finds.
        if (item.size() + 64 > stretch) {
            continue;
        }
        // The offset lies between i * stretch + 1 and i * stretch + stretch - size - 32, so each
        // item ends at least 32 bytes before the next stretch. The check above keeps the modulus
        // positive.
        const std::uint64_t at = i * stretch + 1 + rng.next() % (stretch - item.size() - 32);
        std::memcpy(buffer.data() + at, item.data(), item.size());
    }
    save(path, buffer);
}

namespace {

// Kind 0 builds a zip with one named member per picture. The other kinds compress the pictures
// joined end to end.
std::string stream_of(int kind, const std::vector<std::string>& pictures, int group) {
    std::string joined;
    for (const std::string& p : pictures) {
        joined += p;
    }
    switch (kind) {
    case 0: {
        std::vector<compressed::member> members;
        for (std::size_t i = 0; i < pictures.size(); ++i) {
            members.push_back({"group" + std::to_string(group) + "/picture" + std::to_string(i), pictures[i]});
        }
        return compressed::zip_archive(members);
    }
    case 1:
        return compressed::gzip(joined);
    case 2:
        return compressed::xz(joined);
    case 3:
        return compressed::lzma_alone(joined);
    default:
        return compressed::zlib(joined);
    }
}

}  // namespace

// 30 groups of 4 pictures, one group per stretch, 17 bytes into it. The pictures use their own
// generator seeded from seed alone, so they are the same for any size and whether or not
// in_streams is set.
int write_streams_image(const std::filesystem::path& path, std::uint64_t size, std::uint64_t seed, bool in_streams) {
    vesmar::byte_buffer buffer(size);
    xorshift rng{seed | 1};
    rng.fill(buffer.data(), size);
    xorshift pictures_rng{(seed * 31) | 1};
    constexpr int groups = 30;
    constexpr int per_group = 4;
    const std::uint64_t stretch = size / groups;
    for (int g = 0; g < groups; ++g) {
        std::vector<std::string> group;
        for (int i = 0; i < per_group; ++i) {
            const int w = 64 + static_cast<int>(pictures_rng.next() % 600);
            const int h = 48 + static_cast<int>(pictures_rng.next() % 400);
            // Within a group, pictures 0 and 3 are JPEG, 1 is PNG and 2 is BMP.
            group.push_back(pictures::encode(photo_like(w, h, pictures_rng), i % 3 == 0 ? "JPG" : i % 3 == 1 ? "PNG" : "BMP"));
        }
        std::string item;
        if (in_streams) {
            // g % 5 cycles through zip, gzip, xz, lzma_alone and zlib, six groups each.
            item = stream_of(g % 5, group, g);
        } else {
            for (const std::string& p : group) {
                item += p;
            }
        }
        // An item that does not fit its stretch with 64 bytes to spare is left out.
        if (item.size() + 64 < stretch) {
            std::memcpy(buffer.data() + g * stretch + 17, item.data(), item.size());
        }
    }
    save(path, buffer);
    // Returns 30 × 4 = 120, the number of pictures made.
    return groups * per_group;
}

std::uint64_t write_large_member_image(const std::filesystem::path& path, std::uint64_t member_size, std::uint64_t seed) {
    xorshift rng{seed | 1};
    std::string content = pictures::encode(photo_like(320, 240, rng), "PNG");
    // The content starts with a 320 x 240 PNG, followed by raw 512 x 512 RGB32 pixel blocks of 1
    // MiB each, the last cut so the member is exactly member_size. A member_size below the PNG's
    // length leaves the PNG alone.
    while (content.size() < member_size) {
        // Photo-like pixels compress about as a game's textures do.
        const QImage pixels = photo_like(512, 512, rng);
        content.append(reinterpret_cast<const char*>(pixels.constBits()),
                       std::min<std::size_t>(pixels.sizeInBytes(), member_size - content.size()));
    }
    const std::string archive = compressed::zip_archive({{"textures/large.bin", content}});
    // 1 MiB of noise lies before the archive and 1 MiB after it, so it starts at 1048576, the
    // offset returned.
    constexpr std::uint64_t archive_offset = 1 << 20;
    vesmar::byte_buffer buffer(archive_offset * 2 + archive.size());
    rng.fill(buffer.data(), buffer.size());
    std::memcpy(buffer.data() + archive_offset, archive.data(), archive.size());
    save(path, buffer);
    return archive_offset;
}

void write_photos_image(const std::filesystem::path& path, std::uint64_t seed) {
    xorshift rng{seed | 1};
    // 4096 zero bytes lead, and 4096 more follow each JPEG at quality 90 of about 2, 8 and 12
    // megapixels; there is no noise in this image.
    std::string image(4096, '\0');
    for (const auto& [width, height] : {std::pair{1632, 1224}, std::pair{3264, 2448}, std::pair{4000, 3000}}) {
        QByteArray jpeg;
        QBuffer out(&jpeg);
        out.open(QIODevice::WriteOnly);
        QImageWriter writer(&out, "jpg");
        writer.setQuality(90);
        writer.write(photo_like(width, height, rng));
        image += jpeg.toStdString() + std::string(4096, '\0');
    }
    vesmar::write_file_atomically(path, std::span(reinterpret_cast<const std::uint8_t*>(image.data()), image.size()));
}

void write_png_magics_image(const std::filesystem::path& path, std::uint64_t size, std::uint64_t seed, int count) {
    vesmar::byte_buffer buffer(size);
    xorshift rng{seed | 1};
    rng.fill(buffer.data(), size);
    // The 8-byte PNG signature; the array's terminating zero is not copied.
    const char magic[] = "\x89PNG\r\n\x1a\n";
    for (int i = 0; i < count; ++i) {
        // Signature i sits 3 bytes into the i-th of count equal stretches, so count must be above
        // zero.
        std::memcpy(buffer.data() + (size / static_cast<std::uint64_t>(count)) * static_cast<std::uint64_t>(i) + 3, magic, 8);
    }
    // Every "IEND" the noise happens to contain is broken by lowering its first letter, so no
    // signature has an end marker anywhere after it.
    for (std::uint64_t i = 0; i + 4 <= size; ++i) {
        if (std::memcmp(buffer.data() + i, "IEND", 4) == 0) {
            buffer.data()[i] = 'i';
        }
    }
    save(path, buffer);
}

std::vector<hostile_picture> hostile_pictures() {
    // The flat entry is a genuine 8000 x 8000 single-colour JPEG; the other seven come from
    // hostile.
    QImage flat(8000, 8000, QImage::Format_RGB32);
    flat.fill(qRgb(10, 200, 30));
    return {
        {"GIF, 11585 x 11585 screen, no pixels", hostile::gif_screen_without_pixels()},
        {"GIF, 4000 x 4000 screen, no pixels", hostile::gif_screen_without_pixels(4000, 4000)},
        {"PNG, 11585 x 11585 RGBA zeros", hostile::png_of_zeros(11585, 11585)},
        {"PNG, 8000 x 8000 RGBA zeros", hostile::png_of_zeros(8000, 8000)},
        {"JPEG, progressive, 3000 scans", hostile::progressive_jpeg_with_scans(3000)},
        {"JPEG, 8000 x 8000 flat colour", pictures::encode(flat, "JPG")},
        {"BMP, RLE claiming 23170 x 23170", hostile::rle8_bmp(23170, 23170, hostile::rle8_rows(200, 2))},
        {"BMP, RLE 300 x 300 ending at once", hostile::rle8_bmp_ending_at_once()},
    };
}

void write_hostile_image(const std::filesystem::path& path, std::uint64_t size, std::uint64_t seed, int copies) {
    std::vector<std::string> items;
    for (const hostile_picture& h : hostile_pictures()) {
        for (int i = 0; i < copies; ++i) {
            items.push_back(h.bytes);
        }
    }
    std::uint64_t total = 0;
    for (const std::string& item : items) {
        total += item.size();
    }
    // The buffer grows to the items' total plus 64 bytes each when size is too small, so the
    // filler share below is never negative.
    vesmar::byte_buffer buffer(std::max(size, total + 64 * items.size()));
    xorshift rng{seed | 1};
    rng.fill(buffer.data(), buffer.size());
    // One after another in a shuffled order, with a stretch of filler of random length before each.
    const std::uint64_t gap = (buffer.size() - total) / (items.size() + 1);
    // Each item is preceded by 1 to gap bytes of filler, gap being the spare bytes split into
    // count + 1 shares, so all gaps together stay within the spare room. With copies 2, the 16
    // items are shuffled by i * 7919 mod 16.
    std::uint64_t at = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::string& item = items[(i * 7919) % items.size()];
        at += 1 + rng.next() % gap;
        std::memcpy(buffer.data() + at, item.data(), item.size());
        at += item.size();
    }
    save(path, buffer);
}

}  // namespace bench

namespace bench {

// The 62 letters and digits repeat with no separator: one readable run the length of the file.
void write_one_run_image(const std::filesystem::path& path, std::uint64_t size) {
    vesmar::byte_buffer buffer(size);
    const std::string_view letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (std::uint64_t i = 0; i < size; ++i) {
        buffer.data()[i] = static_cast<std::uint8_t>(letters[i % letters.size()]);
    }
    save(path, buffer);
}

void write_text_lines(const std::filesystem::path& path, std::uint64_t size, std::uint64_t seed) {
    xorshift rng{seed * 0x9E3779B97F4A7C15ull + 1};
    const std::string_view letters = "abcdefghijklmnopqrstuvwxyz etaoinshrdlu ETAOIN 0123456789.-_:@";
    vesmar::byte_buffer buffer(size);
    std::uint64_t i = 0;
    while (i < size) {
        // Lines of 5 to 25 characters from the set above, which includes spaces, each ended by a
        // line feed unless the file ends first.
        const std::uint64_t length = 5 + rng.next() % 21;
        for (std::uint64_t k = 0; k < length && i < size; ++k) {
            buffer.data()[i++] = static_cast<std::uint8_t>(letters[rng.next() % letters.size()]);
        }
        if (i < size) {
            buffer.data()[i++] = '\n';
        }
    }
    save(path, buffer);
}

bool write_usr_files_image(const std::filesystem::path& path, std::uint64_t size) {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    // The walk skips folders it may not enter and stops at the first other error.
    for (auto it = std::filesystem::recursive_directory_iterator(
             "/usr", std::filesystem::directory_options::skip_permission_denied, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        // Regular files only, symlinks excluded; sorting makes the same tree give the same bytes.
        if (it->is_regular_file(error) && !it->is_symlink(error)) {
            files.push_back(it->path());
        }
    }
    std::sort(files.begin(), files.end());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<char> piece(std::size_t{1} << 20);
    std::uint64_t written = 0;
    bool any = true;
    // Files are copied in order, and the list restarts from the first until size bytes are
    // written. A pass that reads nothing ends the loop, so the result is false when the files
    // cannot fill size.
    while (written < size && any) {
        any = false;
        for (const std::filesystem::path& file : files) {
            std::ifstream in(file, std::ios::binary);
            while (written < size && in) {
                // Reads at most 1 MiB, never past what size still needs.
                in.read(piece.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(piece.size(), size - written)));
                const auto n = static_cast<std::uint64_t>(in.gcount());
                out.write(piece.data(), static_cast<std::streamsize>(n));
                written += n;
                any = any || n > 0;
            }
            if (written == size) {
                break;
            }
        }
    }
    return written == size;
}

std::vector<placed_item> write_sparse_image(const std::filesystem::path& path, std::uint64_t size) {
    // A fixed seed of 7 and a fixed group of six finds, each followed by 16 spare bytes.
    xorshift rng{7};
    const std::vector<std::pair<std::string, std::string>> group = {
        {"png", pictures::encode(photo_like(120, 80, rng), "PNG")},
        {"jpg", pictures::encode(photo_like(160, 90, rng), "JPG")},
        {"gif", pictures::gif()},
        {"bmp", pictures::encode(photo_like(64, 48, rng), "BMP")},
        {"wav", wav_of(8000, 30)},
        {"mp3", mp3_of(20, rng)},
    };
    std::uint64_t group_size = 0;
    for (const auto& [tag, bytes] : group) {
        group_size += bytes.size() + 16;
    }
    const std::uint64_t gib = std::uint64_t{1} << 30;
    // Groups start at 1000, just past 4 GiB, at 17 GiB, and at size - group_size so the last ends
    // exactly at size. A start past the end or inside the previous group is skipped; for example,
    // a 10 GiB size keeps three groups.
    std::vector<std::uint64_t> starts = {1000, 4 * gib + 123, 17 * gib};
    starts.push_back(size - group_size);
    // Removed first so nothing of an older file survives in the gaps.
    std::filesystem::remove(path);
    std::ofstream out(path, std::ios::binary);
    std::vector<placed_item> placed;
    std::uint64_t last_end = 0;
    for (std::uint64_t at : starts) {
        if (at < last_end || at + group_size > size) {
            continue;
        }
        for (const auto& [tag, bytes] : group) {
            // Each find is written at its own seek position, and its tag and offset are recorded
            // for the caller.
            out.seekp(static_cast<std::streamoff>(at));
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            placed.push_back({tag, at});
            at += bytes.size() + 16;
        }
        last_end = at;
    }
    out.close();
    // Extends the file to size without writing the gaps, which read back as zeros.
    std::filesystem::resize_file(path, size);
    return placed;
}

}  // namespace bench
