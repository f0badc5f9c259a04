#include "nested_scan.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <utility>
#include <vector>

#include "ordered_extraction.h"

namespace vesmar {

namespace {

using record_sink = std::function<void(resource_record record)>;

// A member's name made safe as a path, its last steps only when it is long: three streams deep,
// the folders must still make a path the system takes.
std::filesystem::path member_folder(std::string_view member) {
    constexpr std::size_t longest = 255;
    std::string path = safe_member_path(member);
    while (path.size() > longest && path.find('/') != std::string::npos) {
        path.erase(0, path.find('/') + 1);
    }
    return path;
}

// A zip member stored as it is, whole within bytes: its content is bytes of the bytes it lies in,
// whose own finds they already are, so it is opened here, decompressing nothing, and only the
// streams inside it are looked for. Listing its finds again wrote each a second time: an archive
// of stored icons took ten times as long to scan.
std::optional<opened_stream> stored_member(bytes_view bytes) {
    const std::optional<zip_local_header> header = read_zip_local_header(bytes);
    if (!header || header->method != 0 || header->has_descriptor() ||
        header->compressed_size > bytes.size() - header->data_offset) {
        return std::nullopt;
    }
    opened_stream member;
    member.outcome = stream_outcome::opened;
    const bytes_view data = bytes.subspan(static_cast<std::size_t>(header->data_offset),
                                          static_cast<std::size_t>(header->compressed_size));
    member.content.assign(data.begin(), data.end());
    member.length = header->data_offset + header->compressed_size;
    member.member = header->name;
    return member;
}

// One image's streams, opened depth first: chain_ is the path to the stream being carved.
class stream_scan {
public:
    stream_scan(const stream_scan_setup& setup, std::uint64_t first_id, const record_sink& hand_back)
        : setup_(setup), next_id_(first_id), hand_back_(hand_back) {}

    void open_in_image(const stream_starts& starts, pictures_own_streams& pictures, const range_reader& read,
                       std::uint64_t image_size) {
        std::vector<std::uint8_t> window;
        longer_windows_left_ = longer_windows_per_image_byte * image_size;
        std::uint64_t room_end = 0;  // the end of the last stream opened: nothing in it is opened again
        for (const stream_candidate& c : starts.candidates) {
            if (c.offset < room_end || pictures.holds(c) || !wanted(c)) {
                continue;
            }
            if (is_view_kind(c.kind)) {
                take_views(setup_.read_views(c.kind, c.offset, read, image_size), setup_.folder);
                continue;
            }
            bool stored = false;
            opened_stream s = open_in_window(c, read, image_size, window, stored);
            if (window.capacity() > first_stream_window) {
                window = {};  // a long window is not held while its stream's content is carved
            }
            if (s.outcome == stream_outcome::opened) {
                room_end = c.offset + std::max<std::uint64_t>(s.length, 1);
            }
            take(c, std::move(s), setup_.folder, !stored);
        }
    }

    // The members the user framed, each read from the image with the palette it names; one that
    // lies past the image's end, or whose bytes make no file, is told of as damaged.
    void take_framed(const range_reader& read, std::uint64_t image_size) {
        for (const stream_step& step : setup_.framed) {
            std::optional<std::vector<std::uint8_t>> content = setup_.make_framed(step, read, image_size);
            if (!content) {
                if (setup_.unopened) {
                    setup_.unopened({step}, stream_outcome::damaged);
                }
                continue;
            }
            std::vector<view_member> member;
            member.push_back({step, std::move(*content)});
            take_views(std::move(member), setup_.folder);
        }
    }

    std::uint64_t handed_back(std::uint64_t first_id) const { return next_id_ - first_id; }

private:
    // Opens the stream at c with a window of the image from c on, longer while the stream runs past it.
    opened_stream open_in_window(const stream_candidate& c, const range_reader& read, std::uint64_t image_size,
                                 std::vector<std::uint8_t>& window, bool& stored) {
        const std::uint64_t remaining = image_size - c.offset;
        std::uint64_t length = std::min(first_stream_window, remaining);
        for (;;) {
            window.resize(static_cast<std::size_t>(length));
            read(c.offset, window);
            if (c.kind == stream_kind::zip) {
                if (std::optional<opened_stream> member = stored_member(window)) {
                    stored = true;
                    return std::move(*member);
                }
            }
            opened_stream s = open(c.kind, window);
            if (s.outcome == stream_outcome::truncated && length == longest_stream_window) {
                s.outcome = stream_outcome::too_large;  // more bytes than any stream a scan opens
            }
            if (s.outcome != stream_outcome::truncated || length == remaining) {
                return s;
            }
            length = std::min({length * 2, remaining, longest_stream_window});
            if (length > longer_windows_left_) {
                s.outcome = stream_outcome::over_budget;
                return s;
            }
            longer_windows_left_ -= length;
        }
    }

    // What the opener made of a stream; one that throws lost its helper, whatever it threw, but
    // an opener that cannot work at all ends the scan, as the picture codec does.
    opened_stream open(stream_kind kind, bytes_view bytes) const {
        try {
            return setup_.open(kind, bytes);
        } catch (const codec_unavailable&) {
            throw;
        } catch (...) {
            opened_stream lost;
            lost.outcome = stream_outcome::helper_lost;
            return lost;
        }
    }

    // Carves a stream that opened, under folder (the folder of the bytes it was found in); tells of
    // one that did not. Its content is freed on return.
    void take(const stream_candidate& c, opened_stream s, const std::filesystem::path& folder, bool list_finds) {
        const stream_step step{c.kind, c.offset, s.length, s.member, {}, 0};
        chain_.push_back(step);
        if (s.outcome == stream_outcome::opened) {
            scan_content(s.content, folder.empty() ? folder : folder / stream_folder_name(step), list_finds);
        } else if (s.outcome != stream_outcome::not_a_stream && setup_.unopened) {
            // With all its bytes at hand and still wanting more, a stream breaks off.
            setup_.unopened(chain_, s.outcome == stream_outcome::truncated ? stream_outcome::damaged : s.outcome);
        }
        chain_.pop_back();
    }

    // Whether the scan opens streams, or reads containers, of c's kind.
    bool wanted(const stream_candidate& c) const {
        return is_view_kind(c.kind) ? static_cast<bool>(setup_.read_views) : static_cast<bool>(setup_.open);
    }

    // Carves the files a container's members make, each under a folder of its own below folder.
    // A member is one picture or sound, made here: only the find at its start is listed (a magic
    // among its pixels or samples is chance), and nothing is looked for inside it.
    void take_views(std::vector<view_member> members, const std::filesystem::path& folder) {
        for (view_member& m : members) {
            chain_.push_back(std::move(m.step));
            const std::filesystem::path own = folder.empty() ? folder : folder / stream_folder_name(chain_.back());
            member_file_ = true;
            scan_content(m.content, own, true);
            member_file_ = false;
            m.content = {};
            chain_.pop_back();
        }
    }

    // Whether a find of the content being carved is listed. The magics in a stored member's bytes
    // were found in the bytes above it; only what its name alone reveals is new.
    bool listed(const find& f) const {
        return (!member_file_ || f.offset == 0) && (!stored_member_ || f.sig().magic.empty());
    }

    // The finds of the content being carved, of the member at the chain's end.
    void carve_content(bytes_view content, const find_callback& on_find) const {
        carve_member(content, chain_.back().member, on_find, setup_.ends);
    }

    // list_finds false: content is bytes of the bytes above it (a stored member), whose finds are
    // listed there already, but for one its name reveals; the streams inside it are opened.
    void scan_content(bytes_view content, const std::filesystem::path& folder, bool list_finds) {
        pictures_own_streams pictures;
        stored_member_ = !list_finds;
        if (folder.empty()) {
            carve_content(content, [&](const find& f) {
                pictures.note(f);
                if (listed(f)) {
                    hand_back_(located(describe_find(f, next_id_++), f));
                }
            });
        } else {
            extract_finds(content, folder, pictures);
        }
        stored_member_ = false;
        if (member_file_ || chain_.size() >= stream_depth_limit) {
            return;
        }
        std::uint64_t room_end = 0;
        for (const stream_candidate& c : find_stream_starts(content).candidates) {
            if (c.offset < room_end || pictures.holds(c) || !wanted(c)) {
                continue;
            }
            if (is_view_kind(c.kind)) {
                const range_reader read_content = [content](std::uint64_t at, std::span<std::uint8_t> into) {
                    const bytes_view held = content.subspan(static_cast<std::size_t>(at), into.size());
                    std::copy(held.begin(), held.end(), into.begin());
                };
                take_views(setup_.read_views(c.kind, c.offset, read_content, content.size()), folder);
                continue;
            }
            const bytes_view from = content.subspan(static_cast<std::size_t>(c.offset));
            std::optional<opened_stream> stored = c.kind == stream_kind::zip ? stored_member(from) : std::nullopt;
            opened_stream s = stored ? std::move(*stored) : open(c.kind, from);
            if (s.outcome == stream_outcome::opened) {
                room_end = c.offset + std::max<std::uint64_t>(s.length, 1);
            }
            take(c, std::move(s), folder, !stored);
        }
    }

    // Writes the finds of content into folder, made when the first comes, on every core as the
    // image's own are; their records come back in order.
    void extract_finds(bytes_view content, const std::filesystem::path& folder, pictures_own_streams& pictures) {
        std::optional<extraction_folder> opened_folder;
        std::optional<ordered_extraction> extraction;
        const find_extractor extract = [&](const find& f, std::uint64_t id) {
            return located(setup_.skip_chance && f.chance
                               ? describe_unwritten_chance_find(f, id)
                               : extract_find(f, slot_bytes(content, f), *opened_folder, id, setup_.codec),
                           f);
        };
        std::uint64_t count = 0;
        carve_content(content, [&](const find& f) {
            pictures.note(f);
            if (!listed(f)) {
                return;
            }
            if (!extraction) {
                opened_folder.emplace(extraction_folder::open(folder));
                extraction.emplace(extract, *opened_folder, next_id_);
            }
            extraction->add(f, hand_back_);
            ++count;
        });
        if (extraction) {
            extraction->finish(hand_back_);
        }
        next_id_ += count;
    }

    // A record of a find in the stream being carved, placed where it lies.
    resource_record located(resource_record record, const find& f) const {
        record.streams = chain_;
        record.offset = chain_.front().offset;
        record.inner_offset = f.offset;
        return record;
    }

    // Windows past the first, read for streams that run on: a real stream's windows add up to
    // less than twice the image, while a header anyone can repeat, claiming gigabytes, would have
    // each of its copies read to the image's end. Past this the stream is given up as over budget.
    static constexpr std::uint64_t longer_windows_per_image_byte = 4;
    std::uint64_t longer_windows_left_ = 0;
    bool member_file_ = false;  // the content being carved is a file a container's member made
    bool stored_member_ = false;  // the content being carved is a stored member's bytes, found above

    const stream_scan_setup& setup_;
    std::uint64_t next_id_;
    const record_sink& hand_back_;
    stream_path chain_;
};

}  // namespace

namespace {

// The endings of names that mark a format no magic reveals, and the rows that read them.
struct named_format {
    std::string_view ending;
    std::string_view tag;
};
constexpr named_format named_formats[] = {{".tga", "tga"}, {".icb", "tga"}, {".vda", "tga"}, {".vst", "tga"}};

bool ends_with_ignoring_case(std::string_view name, std::string_view ending) {
    return name.size() >= ending.size() &&
           std::equal(ending.begin(), ending.end(), name.end() - static_cast<std::ptrdiff_t>(ending.size()),
                      [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

// The row a member's name marks its content as, or signatures.size().
std::size_t row_named_by(std::string_view member) {
    for (const named_format& format : named_formats) {
        if (ends_with_ignoring_case(member, format.ending)) {
            return signature_index_of(format.tag);
        }
    }
    return signatures.size();
}

// The picture at the start of a member's content that its name alone reveals, when its header
// and structure agree.
std::optional<find> named_find(bytes_view content, std::string_view member, end_rules rules) {
    const std::size_t s = row_named_by(member);
    if (s == signatures.size() || content.empty()) {
        return std::nullopt;
    }
    image_bytes bytes(content);
    pass_ends ends(rules, &bytes);
    const find f = ends.settle(s, 0, placed_end{content.size()});
    return f.chance ? std::nullopt : std::optional<find>(f);
}

}  // namespace

void carve_member(bytes_view content, std::string_view member, const find_callback& on_find, end_rules rules) {
    const std::optional<find> named = named_find(content, member, rules);
    // A magic among the named picture's pixels is there by chance, as in a member a container's
    // directory describes.
    carve(content,
          [&](const find& f) {
              if (!named || f.offset >= named->end) {
                  on_find(f);
              }
          },
          rules);
    if (named) {
        on_find(*named);
    }
}

std::filesystem::path stream_folder_name(const stream_step& step) {
    std::filesystem::path name = std::string(stream_kind_name(step.kind)) + '_' + std::to_string(step.offset);
    if (!step.member.empty()) {
        name /= member_folder(step.member);
    }
    return name;
}

void pictures_own_streams::note(const find& f) {
    if (f.sig().tag == "png" && !f.chance && !f.end_estimated) {
        slots_.emplace_back(f.offset, f.end);
    }
}

bool pictures_own_streams::holds(const stream_candidate& c) {
    // Any slot that starts at or before the offset and reaches past it holds it.
    for (; passed_ < slots_.size() && slots_[passed_].first <= c.offset; ++passed_) {
        reach_ = std::max(reach_, slots_[passed_].second);
    }
    return c.kind == stream_kind::zlib && c.offset < reach_;
}

std::uint64_t scan_image_streams(const stream_starts& starts, pictures_own_streams& pictures, const range_reader& read,
                                 std::uint64_t image_size, const stream_scan_setup& setup, std::uint64_t first_id,
                                 const std::function<void(resource_record record)>& hand_back) {
    stream_scan scan(setup, first_id, hand_back);
    scan.open_in_image(starts, pictures, read, image_size);
    if (setup.make_framed) {
        scan.take_framed(read, image_size);
    }
    return scan.handed_back(first_id);
}

}  // namespace vesmar
