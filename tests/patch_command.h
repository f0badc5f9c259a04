#pragma once

// vesmar-patch run as a user's script runs it, and the images its tests give it.
#include <sys/wait.h>

#include <QImage>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures.h"

namespace patch_command {

namespace fs = std::filesystem;

struct outcome {
    int status = -1;
    std::string output;  // standard output and standard error together
};

inline std::string quoted(const fs::path& p) {
    std::string q = "'";
    return q.append(p.string()).append("'");
}

// Runs vesmar-patch with args, its standard input a pipe from the file `piped` where one is named.
inline outcome run_patch(const std::string& args, const fs::path& piped = {}) {
    const std::string pipe_in = piped.empty() ? "" : "cat " + quoted(piped) + " | ";
    const std::string command = pipe_in + std::string(VESMAR_PATCH_PATH) + " " + args + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    outcome o;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        o.output.append(buffer, n);
    }
    o.status = WEXITSTATUS(::pclose(pipe));
    return o;
}

// A picture with detail everywhere, as a photo has.
inline QImage photo(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            image.setPixel(x, y, qRgb((x * 7 + (y * y) / 50) & 0xFF, (y * 3 + (x * x) / 70) & 0xFF, ((x ^ y) * 5) & 0xFF));
        }
    }
    return image;
}

// The filler holds no magic and no end marker, so the find is the image's only one.
constexpr std::size_t lead = 777;

inline std::vector<std::uint8_t> image_around(const std::string& find) {
    return fixtures::bytes(fixtures::plain_filler(lead) + find + fixtures::plain_filler(1000));
}

}  // namespace patch_command
