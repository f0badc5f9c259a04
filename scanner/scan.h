#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "carve_internal.h"
#include "extract.h"
#include "harvest.h"
#include "nested_scan.h"
#include "resource_record.h"

namespace vesmar {

// What a scan reports, in this order: progress and one record per find as it goes, then the
// text, then the number of records. A scan that throws reports nothing further.
struct scan_events {
    std::function<void(double fraction)> progress;
    std::function<void(resource_record record)> record;
    std::function<void(std::string text)> text;
    // In place of text, for a caller that also wants where each line of it sits in the image.
    std::function<void(harvested_text harvested)> located_text;
    // In place of both, for a caller that takes a text of any length: the text and its lines'
    // offsets sealed, each on a temporary file once large.
    std::function<void(spilled_text spilled)> spilled_text;
    bool spilled_line_offsets = true;  // false: spilled_text comes without its lines' offsets
    std::function<void(std::uint64_t count)> finished;
    // A stream that started but did not open (damaged, too large, over its budget, its helper
    // lost), among the records: it costs only its own finds. Chance headers are not told of.
    std::function<void(const stream_path& stream, stream_outcome outcome)> stream_unopened;
};

struct scan_options {
    bool extract = true;  // false: carve only; no folder, no files, records without path or status
    bool harvest = true;  // false: no text is built or reported
    text_rule harvest_rule = text_rule::words;  // which runs of bytes make the text
    std::filesystem::path extract_dir;  // the folder for the finds; empty: Full_Extraction beside the image
    std::filesystem::path image;  // stamped on every record as the image it was found in
    // The processor time the scan's pictures may take to decode; empty: default_decoding_budget.
    std::optional<std::chrono::duration<double>> decoding_budget;
    end_rules ends = end_rules::structural;  // how each find's slot end is placed
    // true: a chance find (a header no real file of its type has) is listed but no file is
    // written for it: raw, with its reason and no path.
    bool skip_chance = false;
    // Opens the compressed streams the sweep meets, so that the finds inside them are reported
    // after the image's own, numbered on from them; empty: no stream is looked into.
    stream_opener open_stream;
    // Reads the containers the sweep meets whose members are files without their headers (a
    // program's resources, a game archive's lumps); their finds come with the streams'. Empty:
    // none is read.
    view_reader read_views;
    // Pixels the user framed in the image (steps of kind raw), listed after the streams' finds,
    // and how each makes its file from the image's bytes.
    std::vector<stream_step> framed;
    framed_maker make_framed;
    // Whether the sweep looks for streams or containers at all.
    bool looks_inside() const { return open_stream || read_views; }
    bool lists_nested() const { return looks_inside() || (make_framed && !framed.empty()); }
};

// How a scan reads an image on disk: in blocks into one buffer, noting at most candidate_cap
// magics per signature; a slot longer than largest_slot_held, more than a decoder helper takes
// (decoded_picture_limit_bytes), is never held whole but copied raw from the image piece by piece.
// Tests make them tiny to reach every edge.
struct sweep_settings {
    // Small enough that a block stays in the processor's cache from its read through both passes
    // over it: 4 MiB blocks cost about 12% more time on 1 GiB.
    std::size_t block_length = std::size_t{256} << 10;
    std::size_t candidate_cap = default_candidate_cap;
    std::uint64_t largest_slot_held = std::uint64_t{256} << 20;
    std::uint64_t text_memory = default_spill_memory;  // a spilled text's bytes held before it goes to a file
};

// One whole scan of an image: make sure of the extraction folder, sweep the image once in blocks
// (progress tells how far), then extract every find from its slot in the file, and give the text.
// Memory stays bounded whatever the image's length, but for the finds and the text themselves.
// Throws on any failure that ends the scan; its what() is the text to show.
void run_scan(const std::filesystem::path& image, const picture_codec& codec, const scan_events& events,
              const scan_options& options = {}, const sweep_settings& settings = {});

// Every find of a regular file on disk, in numbering order, from the same sweep as a scan: the
// image is read in blocks, never held. Throws std::system_error naming the image (a pipe or a
// device is refused: it cannot be read again).
void carve_file(const std::filesystem::path& image, const find_callback& on_find, const sweep_settings& settings = {},
                end_rules rules = end_rules::structural);

// The same scan of an image that can be read only once, in order (a pipe, a device, standard
// input): it is copied into an unnamed temporary file as the sweep reads it, so that memory stays
// bounded whatever its length, and its finds are then extracted from the copy. Extracting needs
// options.extract_dir, since such an image has no folder of its own; name labels failures.
void scan_stream(int fd, const std::filesystem::path& name, const picture_codec& codec, const scan_events& events,
                 const scan_options& options, const sweep_settings& settings = {});

// The reference the scan must match: the same records, files and text from bytes held whole,
// carved and harvested in one piece. No program uses it; extracting needs options.extract_dir.
void scan_bytes(bytes_view data, const picture_codec& codec, const scan_events& events, const scan_options& options);

}  // namespace vesmar
