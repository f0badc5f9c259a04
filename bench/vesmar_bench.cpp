// The benchmark behind `make bench`: makes the test images, measures the scanner in-process and
// as a whole process against its peers, and the window, and writes one table of medians.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QImage>

#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "carve_internal.h"
#include "decode_sandbox.h"
#include "picture_checks.h"
#include "extract.h"
#include "harvest.h"
#include "image_file.h"
#include "images.h"
#include "processes.h"
#include "qt_picture_codec.h"
#include "scan.h"
#include "signatures.h"

namespace fs = std::filesystem;

using bench::cpu_seconds_of;
using bench::have;
using bench::median_process;
using bench::now;
using bench::process_run;
using bench::run_process;
using bench::run_with_memory_limit;
using bench::time_median;

namespace {

constexpr std::uint64_t mib = 1024 * 1024;

// Settings for the run, filled by main from "--key value" pairs. Only work and scanner are
// required. Every whole-process figure is a median over runs repeats.
struct settings {
    fs::path work;
    fs::path out;
    fs::path scanner;
    fs::path ui_bench;
    // The default is 1024 MiB, that is 1 GiB. Every image except the sparse one is made this size,
    // or a quarter of it.
    std::uint64_t size = 1024 * mib;
    // Shifted as a 64-bit value so the product cannot overflow an int: 32 << 30 is 34,359,738,368
    // bytes, 32 GiB.
    std::uint64_t sparse_size = std::uint64_t{32} << 30;
    int runs = 3;
    std::string only;  // one measurement by its name, instead of all of them
};

// Formats v with a fixed count of decimals for the table, e.g. fixed(3.14159) gives "3.14" and
// fixed(3.14159, 0) gives "3".
std::string fixed(double v, int digits = 2) {
    std::ostringstream s;
    s << std::fixed << std::setprecision(digits) << v;
    return s.str();
}

// Collects the markdown lines in the order they are added and echoes each row to standard output
// as it arrives, so progress shows while the benchmark runs. Section headers are kept but not
// echoed.
class table {
public:
    // Opens a new markdown table whose header names the three columns. Every row added after it
    // belongs to that table until the next section. Rows added before any section, as in the
    // --only mode, have no header.
    void section(const std::string& title) { rows_.push_back("\n### " + title + "\n\n| measurement | value | target |\n|---|---|---|"); }
    // An empty target leaves the third cell blank and drops the parenthesis from the console line.
    void row(const std::string& what, const std::string& value, const std::string& target = "") {
        rows_.push_back("| " + what + " | " + value + " | " + target + " |");
        std::cout << "  " << what << ": " << value << (target.empty() ? "" : "   (" + target + ")") << std::endl;
    }
    // Joins every kept line, headers included, each followed by a newline.
    std::string markdown() const {
        std::string s;
        for (const auto& r : rows_) {
            s += r + "\n";
        }
        return s;
    }

private:
    std::vector<std::string> rows_;
};

std::string verdict(bool met) { return met ? "met" : "NOT met"; }

// Harvests the text of an image made of the machine's own files, against strings.
void report_text_heavy_image(table& t, const settings& s) {
    // The image is built from the files under /usr, up to s.size bytes. A false return means too
    // few files to fill it: one row says so, and nothing is measured or removed.
    const fs::path image = s.work / "usr-files.bin";
    if (!bench::write_usr_files_image(image, s.size)) {
        t.row("text-heavy image", "/usr has too few files to read");
        return;
    }
    // Whole MiB, truncated: 1536 MiB of bytes shows as "1536 MiB".
    const std::string size_name = std::to_string(s.size / mib) + " MiB";
    const fs::path text = s.work / "usr-files.txt";
    // The text file is written again on each run, so its size below is the size left by the last
    // run.
    const auto scan = median_process(s.runs, {s.scanner.string(), "--no-extract", "--text", text.string(), image.string()});
    t.row("vesmar-scan --no-extract --text, " + size_name + " of the files under /usr",
          fixed(scan.seconds, 2) + " s, peak " + fixed(scan.peak_mib, 0) + " MiB, text " +
              fixed(static_cast<double>(fs::file_size(text)) / static_cast<double>(mib), 0) + " MiB");
    // With no strings on the PATH, no comparison row is added here at all.
    if (have("strings")) {
        const auto strings = median_process(s.runs, {"strings", "-a", "-n", "4", image.string()});
        t.row("strings -a -n 4, the same image", fixed(strings.seconds, 2) + " s");
        // The ratio is strings' time over the scanner's. The target needs strings to take at least
        // twice as long, e.g. 4.0 s against 1.5 s gives 2.7x, met.
        t.row("vesmar-scan --no-extract --text is faster than strings there by", fixed(strings.seconds / scan.seconds, 1) + "x",
              ">= 2x: " + verdict(strings.seconds >= 2 * scan.seconds));
    }
    fs::remove(image);
    fs::remove(text);
}

// A sparse image far larger than the memory a scan may use, and what was written into it.
struct sparse_image {
    // Where the image lies on disk. The caller removes it once every measurement that uses it is
    // done.
    fs::path path;
    std::uint64_t size = 0;
    // Each item written into the image, with its tag and offset. report_sparse_scan checks these
    // against the scanner's records.
    std::vector<bench::placed_item> placed;

    // The size in whole GiB, truncated: the default 32 << 30 bytes gives "32 GiB sparse image".
    std::string name() const { return std::to_string(size / (1024 * mib)) + " GiB sparse image"; }
};

// What a scan of the sparse image, by the scanner or by the window, may use.
constexpr std::uint64_t sparse_memory_limit = 512 * mib;

// Writes the image at the fixed path sparse.bin under the work folder, keeping the list of what
// was placed.
sparse_image make_sparse_image(const settings& s) {
    sparse_image image{s.work / "sparse.bin", s.sparse_size, {}};
    image.placed = bench::write_sparse_image(image.path, image.size);
    return image;
}

// Scans the sparse image held to its memory limit, and checks its finds.
void report_sparse_scan(table& t, const settings& s, const sparse_image& image) {
    // The scan's records land in this file, given to run_with_memory_limit. They are read back as
    // tab-separated lines.
    const fs::path records = s.work / "sparse-records.tsv";
    const fs::path text = s.work / "sparse-text.txt";
    // Filled by run_with_memory_limit with how the limit was applied, and shown in the row.
    std::string how;
    const process_run run = run_with_memory_limit(
        {s.scanner.string(), "--no-extract", "--text", text.string(), image.path.string()}, sparse_memory_limit, records.string(), how);
    // A set, so a tag repeated at the same offset counts once in found.size().
    std::set<std::pair<std::string, std::uint64_t>> found;
    {
        std::ifstream in(records);
        // Only the first four tab-separated fields matter: id, type, tag and offset. The id and
        // type are read only to step past them.
        for (std::string line; std::getline(in, line);) {
            std::istringstream fields(line);
            std::string id, type, tag, offset;
            std::getline(fields, id, '\t');
            std::getline(fields, type, '\t');
            std::getline(fields, tag, '\t');
            std::getline(fields, offset, '\t');
            found.emplace(tag, std::stoull(offset));
        }
    }
    // A placed item counts as found only when a record has exactly its tag and its offset.
    std::size_t missing = 0;
    for (const bench::placed_item& item : image.placed) {
        missing += found.count({item.tag, item.offset}) == 0 ? 1 : 0;
    }
    // The target is met only when the scan exited with status 0 and no placed item is missing.
    t.row("vesmar-scan --no-extract --text, " + image.name() + " held to 512 MiB (" + how + ")",
          fixed(run.seconds, 1) + " s, peak " + fixed(run.peak_mib, 0) + " MiB, " + std::to_string(found.size()) +
              " finds, " + std::to_string(image.placed.size() - missing) + " of the " + std::to_string(image.placed.size()) +
              " pictures and sounds written into it",
          "completes with every one: " + verdict(run.status == 0 && missing == 0));
    fs::remove(records);
    fs::remove(text);
}

// Adds the rows another process wrote, one per line: what, figure and target, tab-separated.
void add_rows_from(table& t, const fs::path& report) {
    // Each line becomes one row, an empty line included, and fields a line lacks stay empty. A
    // file that cannot be opened adds no rows.
    std::ifstream in(report);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string what, figure, target;
        std::getline(fields, what, '\t');
        std::getline(fields, figure, '\t');
        std::getline(fields, target, '\t');
        t.row(what, figure, target);
    }
}

// The window's own load of the sparse image, as a user opens it, held to the scanner's memory
// limit; its extraction goes beside the image and is cleared away after.
void report_sparse_window(table& t, const settings& s, const sparse_image& image) {
    // The window benchmark writes its own rows here, in the form add_rows_from reads.
    const fs::path report = s.work / "ui-sparse.txt";
    std::string how;
    // The window benchmark is given the image and the count of items placed in it.
    const process_run run = run_with_memory_limit(
        {s.ui_bench.string(), "image", image.path.string(), std::to_string(image.placed.size())}, sparse_memory_limit,
        report.string(), how);
    // The window's own rows come first, then the row on the whole process.
    add_rows_from(t, report);
    t.row("window, " + image.name() + ": the whole run held to 512 MiB (" + how + ")",
          fixed(run.seconds, 1) + " s, exit status " + std::to_string(run.status), "completes: " + verdict(run.status == 0));
    // These removals take an error_code, so a folder or file already gone does not throw.
    std::error_code ignored;
    fs::remove_all(vesmar::extraction_folder_for(image.path), ignored);
    fs::remove(report, ignored);
}

// vesmar-scan's full extraction of the realistic image against foremost's carving of it: wall
// time and CPU time, every process each one ran included (the scanner's decoder helpers).
void report_full_extraction(table& t, const settings& s, const fs::path& image) {
    // The extraction is cleared between runs so that no run starts from a folder an earlier run
    // filled.
    const fs::path extraction = vesmar::extraction_folder_for(image);
    const auto full = median_process(s.runs, {s.scanner.string(), image.string()}, [&] { fs::remove_all(extraction); });
    t.row("vesmar-scan with extraction, realistic image",
          fixed(full.seconds, 2) + " s, CPU " + fixed(full.cpu_seconds, 2) + " s, peak " + fixed(full.peak_mib, 0) + " MiB");
    // The comparison runs only when foremost is installed, limited to the four picture types
    // named.
    if (have("foremost")) {
        const fs::path foremost_out = s.work / "foremost-out";
        const auto foremost = median_process(s.runs, {"foremost", "-Q", "-t", "jpg,gif,png,bmp", "-i", image.string(), "-o", foremost_out.string()},
                                             [&] { fs::remove_all(foremost_out); });
        // Cleared once more after the last run, since median_process's clearing lambda does not
        // run after it.
        fs::remove_all(foremost_out);
        t.row("foremost -t jpg,gif,png,bmp, realistic image",
              fixed(foremost.seconds, 2) + " s, CPU " + fixed(foremost.cpu_seconds, 2) + " s");
        // Below 1x the scanner took less wall time than foremost. For instance, 3 s against 4 s
        // gives 0.75x, met.
        t.row("vesmar-scan with extraction vs foremost", fixed(full.seconds / foremost.seconds, 2) + "x foremost's time",
              "<= 1x: " + verdict(full.seconds <= foremost.seconds));
        // CPU time counts every process each tool ran, so the scanner's decoder helpers weigh in
        // here.
        t.row("vesmar-scan with extraction vs foremost, CPU time",
              fixed(full.cpu_seconds / foremost.cpu_seconds, 2) + "x foremost's CPU time",
              "<= 1x: " + verdict(full.cpu_seconds <= foremost.cpu_seconds));
    } else {
        t.row("foremost", "not installed");
    }
    fs::remove_all(extraction);
}

// How many of vesmar-scan's JSON lines are pictures stored whole, and how many of those lie inside streams.
std::pair<std::uint64_t, std::uint64_t> whole_pictures(const fs::path& records) {
    std::uint64_t whole = 0, nested = 0;
    std::ifstream in(records);
    for (std::string line; std::getline(in, line);) {
        if (line.find("\"decoded\":true") != std::string::npos && line.find("\"chance\":false") != std::string::npos) {
            ++whole;
            nested += line.find("\"container\"") != std::string::npos ? 1 : 0;
        }
    }
    return {whole, nested};
}

// The same pictures stored plain and inside zip, gzip, xz, LZMA and zlib streams: the scan with
// extraction that opens the streams against the one that finds them plain.
void report_streams_scan(table& t, const settings& s) {
    const fs::path dir = s.work / "streams";
    fs::create_directories(dir);
    const fs::path plain = dir / "plain.bin";
    const fs::path streams = dir / "streams.bin";
    // Both images are made the same size with the same arguments but the last, which decides
    // whether the pictures go into streams. The picture count comes from the plain one.
    const int pictures = bench::write_streams_image(plain, s.size, 5, false);
    bench::write_streams_image(streams, s.size, 5, true);
    const fs::path plain_records = dir / "plain.json";
    const fs::path streams_records = dir / "streams.json";
    // The lambda clears the image's extraction folder between runs. The scanner's JSON lines go to
    // plain_records, and the counts below come from the last run.
    const auto plain_run = median_process(s.runs, {s.scanner.string(), "--json", plain.string()},
                                          [&] { fs::remove_all(vesmar::extraction_folder_for(plain)); }, plain_records.string());
    const auto streams_run = median_process(s.runs, {s.scanner.string(), "--json", streams.string()},
                                            [&] { fs::remove_all(vesmar::extraction_folder_for(streams)); },
                                            streams_records.string());
    const auto [plain_whole, plain_nested] = whole_pictures(plain_records);
    const auto [streams_whole, streams_nested] = whole_pictures(streams_records);
    t.row("vesmar-scan with extraction, " + std::to_string(pictures) + " pictures stored plain",
          fixed(plain_run.seconds, 2) + " s, CPU " + fixed(plain_run.cpu_seconds, 2) + " s, peak " +
              fixed(plain_run.peak_mib, 0) + " MiB, " + std::to_string(plain_whole) + " stored whole");
    t.row("the same pictures inside zip, gzip, xz, LZMA and zlib streams",
          fixed(streams_run.seconds, 2) + " s, CPU " + fixed(streams_run.cpu_seconds, 2) + " s, " +
              std::to_string(streams_nested) + " stored whole from inside streams");
    // The floor of 1e-9 keeps the division finite should the plain scan time as zero.
    const double ratio = streams_run.seconds / std::max(plain_run.seconds, 1e-9);
    // The target allows three times the plain scan's time: 2 s plain allows up to 6 s with
    // streams.
    t.row("streams scan vs plain scan", fixed(ratio, 2) + "x the time", "<= 3x: " + verdict(ratio <= 3.0));
    t.row("streams scan's peak memory", fixed(streams_run.peak_mib, 0) + " MiB",
          "<= 512 MiB: " + verdict(streams_run.peak_mib <= 512));
    fs::remove_all(dir);
}

// The JPEG finds among vesmar-scan's tab-separated lines, and how many of them stayed raw. Other
// magics turn up inside a photo's bytes by chance, and stay raw as they should.
std::pair<std::uint64_t, std::uint64_t> photos_and_raw(const fs::path& records) {
    // A line is a JPEG find when it holds "\timage\tjpg\t", and raw when it also holds "\tRAW"
    // anywhere.
    std::uint64_t pictures = 0, raw = 0;
    std::ifstream in(records);
    for (std::string line; std::getline(in, line);) {
        if (line.find("\timage\tjpg\t") != std::string::npos) {
            ++pictures;
            raw += line.find("\tRAW") != std::string::npos ? 1 : 0;
        }
    }
    return {pictures, raw};
}

// Ordinary photos of 2, 8 and 12 MP must all decode: once in an image of their own, then in 16
// such images scanned eight side by side, which share the decoder helpers and the processors.
void report_photo_scans(table& t, const settings& s) {
    const fs::path dir = s.work / "photos";
    // Cleared first so that nothing left from an earlier run sits beside the new images.
    fs::remove_all(dir);
    // One command line for all 16 images, scanned with eight jobs.
    std::vector<std::string> many = {s.scanner.string(), "--jobs", "8"};
    for (int i = 0; i < 16; ++i) {
        const fs::path image = dir / std::to_string(i) / "photos.bin";
        fs::create_directories(image.parent_path());
        // Each image is written with a different second argument, 7 to 22.
        bench::write_photos_image(image, 7 + static_cast<std::uint64_t>(i));
        many.push_back(image.string());
    }
    const fs::path records = s.work / "photos-records.tsv";
    // Clears the Full_Extraction folder beside each of the 16 images, whichever images the run
    // scanned.
    const auto clear = [&] {
        for (int i = 0; i < 16; ++i) {
            fs::remove_all(dir / std::to_string(i) / "Full_Extraction");
        }
    };
    // Only image 0 is scanned here. The records file is written again by every run, so the counts
    // below come from the last run.
    const auto one = median_process(s.runs, {s.scanner.string(), (dir / "0" / "photos.bin").string()}, clear, records.string());
    const auto [pictures, raw] = photos_and_raw(records);
    t.row("vesmar-scan with extraction, an image holding photos of 2, 8 and 12 MP (JPEG, quality 90)",
          fixed(one.seconds, 2) + " s, peak " + fixed(one.peak_mib, 0) + " MiB, " + std::to_string(pictures - raw) + " of " +
              std::to_string(pictures) + " decoded",
          "every one decodes: " + verdict(pictures == 3 && raw == 0 && one.status == 0));
    // The same records path is written again, now with the finds of all 16 images.
    const auto side_by_side = median_process(s.runs, many, clear, records.string());
    const auto [all_pictures, all_raw] = photos_and_raw(records);
    t.row("vesmar-scan --jobs 8 with extraction, 16 such images",
          fixed(side_by_side.seconds, 2) + " s, peak " + fixed(side_by_side.peak_mib, 0) + " MiB, " +
              std::to_string(all_raw) + " of " + std::to_string(all_pictures) + " raw",
          "none raw: " + verdict(all_pictures == 48 && all_raw == 0 && side_by_side.status == 0));
    fs::remove_all(dir);
    fs::remove(records);
}

// The timings are medians in seconds. finds and text_bytes are counts kept from the last timed
// pass.
struct in_process_figures {
    double memchr = 0, carve = 0, harvest = 0, both = 0, load = 0;
    std::uint64_t finds = 0, text_bytes = 0;
};

// Every sweep after the load works on the buffer the last load left in data.
in_process_figures measure_in_process(const fs::path& image, int runs) {
    in_process_figures f;
    vesmar::byte_buffer data;
    f.load = time_median(runs, [&] { data = vesmar::read_whole_file(image); });
    // Values the compiler cannot see, so that it cannot answer the memchr itself.
    volatile int fill = 0;
    // The buffer holds only zeros and the search is for 1, so memchr must read every byte and
    // finds nothing. Storing its result through a volatile pointer keeps the call from being
    // dropped.
    volatile int absent = 1;
    // The zero buffer is as large as the image, so its GB/s compares directly with the carve and
    // harvest sweeps.
    vesmar::byte_buffer zeros(data.size());
    std::memset(zeros.data(), fill, zeros.size());
    f.memchr = time_median(runs, [&] {
        const void* volatile hit = std::memchr(zeros.data(), absent, zeros.size());
        (void)hit;
    });
    f.carve = time_median(runs, [&] {
        // Reset inside each pass, so the count is that of a single carve.
        f.finds = 0;
        vesmar::carve(data.bytes(), [&](const vesmar::find&) { ++f.finds; });
    });
    f.harvest = time_median(runs, [&] { f.text_bytes = vesmar::harvest_text(data.bytes()).size(); });
    // Carve and harvest run one after the other in a single timed pass. The volatile size keeps
    // the harvest's result in use.
    f.both = time_median(runs, [&] {
        vesmar::carve(data.bytes(), [](const vesmar::find&) {});
        volatile std::size_t n = vesmar::harvest_text(data.bytes()).size();
        (void)n;
    });
    return f;
}

void report_in_process(table& t, const std::string& name, const in_process_figures& f, std::uint64_t size, bool targets) {
    // Decimal gigabytes: 1 GiB is 1.074 GB, so a 0.1 s sweep of it reads as 10.7 GB/s.
    const double gb = static_cast<double>(size) / 1e9;
    t.row(name + ": finds / text bytes", std::to_string(f.finds) + " / " + std::to_string(f.text_bytes));
    t.row(name + ": read into memory", fixed(f.load, 3) + " s");
    t.row(name + ": one memchr sweep", fixed(f.memchr, 3) + " s (" + fixed(gb / f.memchr, 1) + " GB/s)");
    // Each ratio is a sweep's time over the memchr sweep's. For example, carve at 0.45 s against
    // memchr at 0.1 s is 4.5x, within the carve limit of 6. With targets false the target cell
    // stays empty.
    const auto ratio_row = [&](const std::string& what, double s, double limit) {
        const double ratio = s / f.memchr;
        t.row(name + ": " + what, fixed(s, 3) + " s, " + fixed(gb / s, 2) + " GB/s, " + fixed(ratio, 1) + "x memchr",
              targets ? "<= " + fixed(limit, 0) + "x: " + verdict(ratio <= limit) : "");
    };
    ratio_row("carve alone", f.carve, 6);
    ratio_row("harvest alone", f.harvest, 8);
    ratio_row("carve + harvest", f.both, 10);
}

// Where a full single-threaded scan of the image spends its time. Every find goes through the
// extraction a scan runs, with the codec its decoder helpers run, timed apart from the writes.
void report_breakdown(table& t, const fs::path& image) {
    // Every phase is timed once, single-threaded, with now() around it. Nothing here is a median.
    double read = 0, carve = 0, harvest = 0, png_kept = 0, others_to_png = 0, extraction = 0;
    double start = now();
    const vesmar::byte_buffer data = vesmar::read_whole_file(image);
    read = now() - start;
    std::vector<vesmar::find> finds;
    start = now();
    // Every find is collected before any extraction starts, so the carve time holds no extraction
    // work.
    vesmar::carve(data.bytes(), [&](const vesmar::find& f) { finds.push_back(f); });
    carve = now() - start;
    start = now();
    const std::string text = vesmar::harvest_text(data.bytes());
    harvest = now() - start;
    // A scratch folder beside the image, cleared before use and removed again after the loop.
    const fs::path out = image.parent_path() / "breakdown";
    fs::remove_all(out);
    const vesmar::extraction_folder folder = vesmar::extraction_folder::open(out);
    std::uint64_t pngs = 0, pngs_kept = 0, others = 0, others_written = 0;
    for (std::uint64_t id = 0; id < finds.size(); ++id) {
        const vesmar::find& f = finds[id];
        const bool png = f.sig().tag == "png";
        // A reference to one of the two totals, chosen per find: a PNG's codec time goes to
        // png_kept, any other picture's to others_to_png.
        double& codec_time = png ? png_kept : others_to_png;
        // Wraps the codec so each call adds its time to the chosen total. It counts a call as kept
        // or written when its result tests true, and counts every call toward pngs or others.
        const vesmar::picture_codec timed = [&](vesmar::bytes_view picture) {
            const double codec_start = now();
            auto result = vesmar::qt_picture_to_png_here(picture);
            codec_time += now() - codec_start;
            (png ? pngs_kept : others_written) += result ? 1 : 0;
            (png ? pngs : others) += 1;
            return result;
        };
        start = now();
        // The extraction time includes the codec time added by the wrapper, so subtracting that
        // time below leaves the file writes.
        vesmar::extract_find(f, vesmar::slot_bytes(data.bytes(), f), folder, id, timed);
        extraction += now() - start;
    }
    fs::remove_all(out);
    // Whatever the extraction took beyond the codec calls, counted as file writes.
    const double writes = extraction - png_kept - others_to_png;
    t.row("breakdown: finds (PNG finds kept as their own bytes, other pictures written as PNG)",
          std::to_string(finds.size()) + " (" + std::to_string(pngs_kept) + " of " + std::to_string(pngs) + ", " +
              std::to_string(others_written) + " of " + std::to_string(others) + ")");
    t.row("breakdown: read / carve / harvest", fixed(read, 3) + " / " + fixed(carve, 3) + " / " + fixed(harvest, 3) + " s");
    t.row("breakdown: PNG finds checked and kept / other pictures decoded and written as PNG / file writes (one core)",
          fixed(png_kept, 3) + " / " + fixed(others_to_png, 3) + " / " + fixed(writes, 3) + " s");
}

// Scans the realistic image with extraction in this process, its pictures decoded here as they
// once were, then in helper processes as every scan now does them. The two take turns, five times
// at least: one scan of each is too few to tell a difference of a tenth from the machine's noise.
void report_decoder_isolation(table& t, const fs::path& image, int runs) {
    const fs::path extraction = vesmar::extraction_folder_for(image);
    // Clears the extraction first so that each scan writes everything afresh. Only run_scan itself
    // is timed.
    const auto scan_with = [&](const vesmar::picture_codec& codec) {
        fs::remove_all(extraction);
        const double start = now();
        vesmar::run_scan(image, codec, {}, {});
        return now() - start;
    };
    vesmar::start_picture_decoders();  // as vesmar-scan and the window do before their first scan
    std::vector<double> here, helpers;
    // Each codec runs at least 5 times, more when runs is larger. Alternating them spreads any
    // drift of the machine over both.
    for (int i = 0; i < std::max(runs, 5); ++i) {
        here.push_back(scan_with(vesmar::qt_picture_to_png_here));
        helpers.push_back(scan_with(vesmar::qt_picture_to_png));
    }
    fs::remove_all(extraction);
    const double here_median = bench::median(here), helpers_median = bench::median(helpers);
    t.row("scan with extraction, pictures decoded in the scanning process (median of " + std::to_string(here.size()) + ")",
          fixed(here_median, 2) + " s");
    t.row("scan with extraction, pictures decoded in helper processes (median of " + std::to_string(helpers.size()) +
              ", taking turns with the above)",
          fixed(helpers_median, 2) + " s, " + fixed(helpers_median / here_median, 2) + "x",
          "<= 1.2x: " + verdict(helpers_median <= 1.2 * here_median));
}

// A smaller picture put back at the start of a deflated zip member of 50 MiB, by vesmar-patch: the
// member opened, the picture laid over its slot, the member deflated again into its room and
// checked by opening it, its directory entry mended, the image written.
void report_put_back(table& t, const settings& s) {
    const fs::path image = s.work / "large-member.bin";
    // The returned offset locates the zip archive in the image, and vesmar-patch is pointed at it.
    const std::uint64_t archive_offset = bench::write_large_member_image(image, 50 * mib, 6);
    const fs::path picture = s.work / "smaller.png";
    // The saved format follows the .png suffix of the path.
    QImage smaller(160, 120, QImage::Format_RGB32);
    smaller.fill(Qt::darkCyan);
    smaller.save(QString::fromStdString(picture.string()));
    const fs::path patched = s.work / "put-back.bin";
    // vesmar-patch is looked for in the folder the scanner was given in.
    const fs::path patcher = s.scanner.parent_path() / "vesmar-patch";
    const auto put_back = median_process(
        s.runs, {patcher.string(), image.string(), std::to_string(archive_offset) + "/0", picture.string(), "-o", patched.string()});
    t.row("vesmar-patch OFFSET/INNER: a PNG put back into a deflated zip member of 50 MiB, image written",
          fixed(put_back.seconds, 2) + " s, CPU " + fixed(put_back.cpu_seconds, 2) + " s, peak " + fixed(put_back.peak_mib, 0) +
              " MiB",
          "under 2 s: " + verdict(put_back.status == 0 && put_back.seconds < 2.0));
    fs::remove(image);
    fs::remove(picture);
    fs::remove(patched);
}

// RUSAGE_CHILDREN counts only children that have ended and been waited for. A helper's CPU time
// shows here only after it is reaped.
double children_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return cpu_seconds_of(usage);
}

// `vesmar-bench --hostile-report`: what each hostile picture costs, through the header checks and
// then a helper as scans take it, and in a fresh helper of its own, whose CPU time is then known.
// Run as a process of its own, so that its children are exactly the helpers it measures.
int hostile_report() {
    // Tab-separated lines, read back into the main table by add_rows_from in the parent process.
    const auto print = [](const std::string& what, const std::string& value, const std::string& target = "") {
        std::cout << what << '\t' << value << '\t' << target << std::endl;
    };
    const vesmar::decode_limits limits = vesmar::default_decode_limits();
    const auto outcome = [](bool decoded) { return std::string(decoded ? "decoded" : "raw"); };
    for (const bench::hostile_picture& h : bench::hostile_pictures()) {
        const vesmar::bytes_view bytes(reinterpret_cast<const std::uint8_t*>(h.bytes.data()), h.bytes.size());
        const std::string name = h.name + " (" + std::to_string(h.bytes.size()) + " bytes)";
        double start = now();
        // Timed in milliseconds, the path a scan takes this picture through.
        const bool through_checks = vesmar::qt_picture_to_png(bytes).decoded();
        print(name + ": header checks, then a helper", fixed((now() - start) * 1000, 1) + " ms, " + outcome(through_checks));
        const double cpu_before = children_cpu_seconds();
        start = now();
        // The budget the picture's declared pixels buy it, as a scan gives it.
        std::uint64_t pixels = 0;
        if (const auto o = vesmar::outline_picture(bytes)) {
            // Declared pixels times frames, e.g. 1000 × 1000 × 3 frames gives 3,000,000. A picture
            // with no outline is given 0.
            pixels = o->width * o->height * static_cast<std::uint64_t>(o->frames);
        }
        const double budget = std::chrono::duration<double>(vesmar::cpu_budget(limits, pixels)).count();
        bool alone = false;
        {
            vesmar::decode_sandbox sandbox(vesmar::decode_helper_path(), limits);
            alone = sandbox.to_png(bytes, pixels).decoded();
        }  // ends and reaps its helper, whose CPU time then counts among this process's children
        const double wall = now() - start;
        const double cpu = children_cpu_seconds() - cpu_before;
        print(name + ": a fresh helper, its start included", fixed(wall, 2) + " s, CPU " + fixed(cpu, 2) + " s, " + outcome(alone),
              "CPU <= about its budget, " + fixed(budget, 1) + " s: " + verdict(cpu <= budget + 0.3));
    }
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    // For children, ru_maxrss is the largest resident size of any reaped child, in kilobytes on
    // Linux. Dividing by 1024 gives MiB.
    const double peak = static_cast<double>(usage.ru_maxrss) / 1024.0;
    print("largest helper's peak memory (its own code and Qt included)", fixed(peak, 0) + " MiB",
          "<= about " + std::to_string(limits.memory_bytes >> 20) + " MiB + the helper itself");
    return 0;
}

// One line for the report: the first "model name" of /proc/cpuinfo, from two characters after its
// colon, or "unknown processor". Then the online cores, the physical memory in whole GiB
// truncated, and the kernel's name and release.
std::string machine_line() {
    utsname u{};
    uname(&u);
    std::string cpu = "unknown processor";
    std::ifstream info("/proc/cpuinfo");
    for (std::string line; std::getline(info, line);) {
        if (line.rfind("model name", 0) == 0) {
            cpu = line.substr(line.find(':') + 2);
            break;
        }
    }
    return cpu + ", " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + " cores, " +
           std::to_string(sysconf(_SC_PHYS_PAGES) * sysconf(_SC_PAGE_SIZE) / (1024 * mib)) + " GiB, " + u.sysname +
           " " + u.release;
}

}  // namespace

int main(int argc, char* argv[]) {
    // Created first, before either the hostile report or the benchmark proper runs.
    QCoreApplication app(argc, argv);
    // The hostile mode is taken only when it is the single argument, as main itself runs it below.
    if (argc == 2 && std::string(argv[1]) == "--hostile-report") {
        return hostile_report();
    }
    settings s;
    // Reads key and value pairs. A trailing key with no value and any unknown key are ignored, and
    // a later repeat of a key wins.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i], value = argv[i + 1];
        if (key == "--work") s.work = value;
        else if (key == "--out") s.out = value;
        else if (key == "--scanner") s.scanner = value;
        else if (key == "--ui-bench") s.ui_bench = value;
        else if (key == "--size-mib") s.size = std::stoull(value) * mib;
        else if (key == "--sparse-gib") s.sparse_size = std::stoull(value) << 30;
        else if (key == "--runs") s.runs = std::stoi(value);
        else if (key == "--only") s.only = value;
    }
    // Without a work folder and a scanner there is nothing to run: usage goes to standard error
    // and the exit status is 2.
    if (s.work.empty() || s.scanner.empty()) {
        std::cerr << "usage: vesmar-bench --work DIR --scanner PATH [--ui-bench PATH] [--out FILE] [--size-mib N] [--runs N]"
                     " [--sparse-gib N] [--only sparse|window-sparse|text-heavy|extraction|photos|streams|put-back]\n";
        return 2;
    }
    fs::create_directories(s.work);
    // A single measurement: its rows go only to standard output, with no section header, and --out
    // is not written.
    if (!s.only.empty()) {
        table t;
        // window-sparse without --ui-bench falls through to the error below.
        if (s.only == "sparse" || (s.only == "window-sparse" && !s.ui_bench.empty())) {
            const sparse_image sparse = make_sparse_image(s);
            if (s.only == "sparse") {
                report_sparse_scan(t, s, sparse);
            } else {
                report_sparse_window(t, s, sparse);
            }
            fs::remove(sparse.path);
        } else if (s.only == "streams") {
            report_streams_scan(t, s);
        } else if (s.only == "photos") {
            report_photo_scans(t, s);
        } else if (s.only == "text-heavy") {
            report_text_heavy_image(t, s);
        } else if (s.only == "put-back") {
            report_put_back(t, s);
        } else if (s.only == "extraction") {
            // The realistic image is made here for this measurement alone, then removed with its
            // folder.
            const fs::path realistic_dir = s.work / "realistic";
            fs::create_directories(realistic_dir);
            const fs::path realistic_image = realistic_dir / "realistic.bin";
            bench::write_realistic_image(realistic_image, s.size, 2);
            report_full_extraction(t, s, realistic_image);
            report_breakdown(t, realistic_image);
            fs::remove_all(realistic_dir);
        } else {
            std::cerr << "vesmar-bench: --only takes sparse, window-sparse (with --ui-bench), text-heavy, extraction, photos, "
                         "streams or put-back\n";
            return 2;
        }
        return 0;
    }
    const std::string size_name = std::to_string(s.size / mib) + " MiB";
    const fs::path random_image = s.work / "random.bin";
    const fs::path realistic_dir = s.work / "realistic";
    const fs::path realistic_image = realistic_dir / "realistic.bin";
    const fs::path magics_image = s.work / "png-magics.bin";
    const fs::path small_random = s.work / "random-small.bin";
    // A quarter of the size, but never under 1 MiB: 1024 MiB gives 256 MiB, and 2 MiB gives 1 MiB.
    const std::uint64_t small = std::max<std::uint64_t>(s.size / 4, mib);

    std::cout << "Making the test images in " << s.work << " ..." << std::endl;
    fs::create_directories(realistic_dir);
    // The four images differ in their last argument, so the two random images are written with
    // different values.
    bench::write_random_image(random_image, s.size, 1);
    bench::write_realistic_image(realistic_image, s.size, 2);
    bench::write_png_magics_image(magics_image, small, 3, 1000);
    bench::write_random_image(small_random, small, 4);

    table t;
    t.section("In-process, image already in memory (" + size_name + ")");
    const auto random_figures = measure_in_process(random_image, s.runs);
    report_in_process(t, "random", random_figures, s.size, true);
    const auto realistic_figures = measure_in_process(realistic_image, s.runs);
    report_in_process(t, "realistic", realistic_figures, s.size, true);

    // The same carve over a quarter-size image full of PNG magics lacking IEND, against plain
    // random bytes of that size. The magics may at most double the time.
    t.section("1,000 PNG magics without IEND (" + std::to_string(small / mib) + " MiB)");
    const auto magics = measure_in_process(magics_image, s.runs);
    const auto plain = measure_in_process(small_random, s.runs);
    t.row("carve, 1,000 PNG magics without IEND", fixed(magics.carve, 3) + " s");
    t.row("carve, random image of the same size", fixed(plain.carve, 3) + " s");
    t.row("ratio", fixed(magics.carve / plain.carve, 2) + "x", "<= 2x: " + verdict(magics.carve <= 2 * plain.carve));

    t.section("Whole processes (" + size_name + ")");
    // Kept after this scan, since the window's text measurement below opens this same file.
    const std::string text_out = (s.work / "text.txt").string();
    const auto no_extract = median_process(s.runs, {s.scanner.string(), "--no-extract", "--text", text_out, random_image.string()});
    // Before it streamed, the scan read the whole image into memory, then carved and harvested it:
    // the in-process figures above, on this machine and in this run.
    const double whole_image_seconds = random_figures.load + random_figures.both;
    t.row("vesmar-scan --no-extract --text, random image", fixed(no_extract.seconds, 2) + " s, peak " + fixed(no_extract.peak_mib, 0) + " MiB",
          "<= " + fixed(whole_image_seconds, 2) + " s, reading the image whole then carving and harvesting it: " +
              verdict(no_extract.seconds <= whole_image_seconds));
    // A fixed ceiling of 256 MiB, whatever the image's size.
    t.row("peak memory of vesmar-scan --no-extract --text, random image", fixed(no_extract.peak_mib, 0) + " MiB",
          "<= 256 MiB, whatever the image's size: " + verdict(no_extract.peak_mib <= 256));
    if (have("strings")) {
        const auto strings = median_process(s.runs, {"strings", "-a", "-n", "4", random_image.string()});
        t.row("strings -a -n 4, random image", fixed(strings.seconds, 2) + " s");
        // Here strings must take at least ten times as long as the scanner.
        t.row("vesmar-scan --no-extract --text is faster than strings by", fixed(strings.seconds / no_extract.seconds, 1) + "x",
              ">= 10x: " + verdict(strings.seconds >= 10 * no_extract.seconds));
    } else {
        t.row("strings", "not installed");
    }

    // Kept for the window's own load of it, below; sparse, it takes next to no room.
    const sparse_image sparse = make_sparse_image(s);
    // The sparse scan and the text-heavy image make no section of their own, so their rows join
    // the whole-process table.
    report_sparse_scan(t, s, sparse);
    report_text_heavy_image(t, s);

    report_full_extraction(t, s, realistic_image);

    t.section("Pictures inside compressed streams (" + size_name + ")");
    report_streams_scan(t, s);

    t.section("Ordinary photos");
    report_photo_scans(t, s);

    t.section("Putting a picture back inside a compressed stream");
    report_put_back(t, s);

    t.section("Where a full scan of the realistic image spends its time");
    report_breakdown(t, realistic_image);

    t.section("Hostile finds: decoder bombs and damaged pictures");
    // The isolation rows open the hostile section. The realistic image is still on disk from the
    // start of the run.
    report_decoder_isolation(t, realistic_image, s.runs);
    const fs::path hostile_dir = s.work / "hostile";
    const fs::path hostile_image = hostile_dir / "hostile.bin";
    constexpr int hostile_copies = 20;
    fs::create_directories(hostile_dir);
    // 16 MiB holding hostile_copies copies of each hostile picture.
    bench::write_hostile_image(hostile_image, 16 * mib, 5, hostile_copies);
    const fs::path hostile_records = s.work / "hostile-records.tsv";
    // The extraction beside the hostile image is cleared between runs. The records of the last run
    // are counted below.
    const auto hostile = median_process(s.runs, {s.scanner.string(), hostile_image.string()},
                                        [&] { fs::remove_all(hostile_dir / "Full_Extraction"); }, hostile_records.string());
    std::uint64_t records = 0, raw = 0;
    {
        std::ifstream in(hostile_records);
        // records counts every line read, since the loop's step increments it; raw counts the
        // lines holding "\tRAW".
        for (std::string line; std::getline(in, line); ++records) {
            raw += line.find("\tRAW") != std::string::npos ? 1 : 0;
        }
    }
    t.row("vesmar-scan with extraction, " + std::to_string(fs::file_size(hostile_image) / mib) + " MiB image with " +
              std::to_string(hostile_copies) + " of each hostile picture below",
          fixed(hostile.seconds, 2) + " s, peak " + fixed(hostile.peak_mib, 0) + " MiB, " + std::to_string(records) +
              " finds, " + std::to_string(raw) + " raw",
          "exit status 0: " + verdict(hostile.status == 0));
    fs::remove_all(hostile_dir);
    fs::remove(hostile_records);
    const fs::path hostile_report_file = s.work / "hostile-report.txt";
    // The benchmark runs itself again, found through /proc/self/exe, so that the helpers of
    // hostile_report are the only children whose use it reads. Its tab-separated rows go to a
    // file.
    run_process({fs::read_symlink("/proc/self/exe").string(), "--hostile-report"}, hostile_report_file.string());
    add_rows_from(t, hostile_report_file);

    if (!s.ui_bench.empty()) {
        t.section("The window");
        const fs::path report = s.work / "ui.txt";
        // The window is loaded with 10,000, 100,000 and a million rows in turn. Each run writes
        // the report file afresh and its rows are added at once.
        for (const char* rows : {"10000", "100000", "1000000"}) {
            run_process({s.ui_bench.string(), "rows", rows}, report.string());
            add_rows_from(t, report);
        }
        // The filter bar over a million finds, most of them chance magic bytes.
        run_process({s.ui_bench.string(), "filter", "1000000"}, report.string());
        add_rows_from(t, report);
        // The window's own scan of a million small pictures, extraction and thumbnails included.
        run_process({s.ui_bench.string(), "scan", "1000000", (s.work / "bmp-finds").string()}, report.string());
        add_rows_from(t, report);
        run_process({s.ui_bench.string(), "text", text_out, "search-targets"}, report.string());
        add_rows_from(t, report);

        // The text of a text-heavy image: about 240 MB in 16 million lines for 1 GiB.
        const fs::path heavy_text = s.work / "text-heavy.txt";
        // s.size / 64 * 15: for 1024 MiB that is 16,777,216 × 15 = 251,658,240.
        bench::write_text_lines(heavy_text, s.size / 64 * 15, 5);
        run_process({s.ui_bench.string(), "text", heavy_text.string()}, report.string());
        add_rows_from(t, report);
        fs::remove(heavy_text);

        // An image that is one printable run: the harvest alone, then the window on that line.
        const fs::path one_run = s.work / "one-run.bin";
        bench::write_one_run_image(one_run, s.size);
        const std::string one_run_text = (s.work / "one-run.txt").string();
        const auto harvest_only = run_process({s.scanner.string(), "--no-extract", "--text", one_run_text, one_run.string()});
        // Twice the image in MiB plus a quarter: 1024 MiB allows 2 × 1024 × 1.25 = 2560 MiB.
        const double one_run_limit = 2.0 * static_cast<double>(s.size / mib) * 1.25;
        t.row("vesmar-scan --no-extract --text, one run of " + size_name + ": peak vs image + text + 25%",
              fixed(harvest_only.peak_mib, 0) + " MiB vs " + fixed(one_run_limit, 0) + " MiB", verdict(harvest_only.peak_mib <= one_run_limit));
        fs::remove(one_run_text);
        run_process({s.ui_bench.string(), "giant", one_run.string()}, report.string());
        add_rows_from(t, report);
        // Clears the Full_Extraction folder under the work folder, the folder beside the one-run
        // image, before the image itself is removed.
        fs::remove_all(s.work / "Full_Extraction");
        fs::remove(one_run);

        // The last use of the sparse image. Its file is removed just after, with or without
        // --ui-bench.
        report_sparse_window(t, s, sparse);
    }
    fs::remove(sparse.path);

    // The markdown report is written only when --out names a file. The table was filled either
    // way.
    if (!s.out.empty()) {
        std::ofstream out(s.out);
        out << "# Benchmark results\n\nMachine: " << machine_line() << ". Medians of " << s.runs
            << " runs, all measured in one run of `make bench`; images of " << size_name
            << " made by the benchmark itself. The memchr sweep looks for an absent byte in a buffer of the same size.\n"
            << t.markdown();
        std::cout << "Wrote " << s.out << std::endl;
    }
    // The images made at the start are removed last, since measurements up to the end use them.
    fs::remove(random_image);
    fs::remove(magics_image);
    fs::remove(small_random);
    fs::remove_all(realistic_dir);
    return 0;
}
