// Writes the PNG that qr_engine::make makes of the bytes of a file, for the size comparison
// with other QR tools: make_png TEXT_FILE OUT_PNG MODULE_SIZE [BORDER]. Prints the time taken.
#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>

#include "qr_engine.h"

int main(int argc, char** argv) {
    if (argc < 4 || argc > 5) {
        std::fprintf(stderr, "usage: make_png TEXT_FILE OUT_PNG MODULE_SIZE [BORDER]\n");
        return 2;
    }
    try {
        std::ifstream in(argv[1], std::ios::binary);
        if (!in) {
            throw std::runtime_error(std::string("cannot read ") + argv[1]);
        }
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        const int border = argc == 5 ? std::stoi(argv[4]) : 4;
        const auto begin = std::chrono::steady_clock::now();
        qr_engine::make(text, argv[2], std::string(argv[3]), border);
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - begin;
        std::printf("%.3f ms\n", took.count());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_png: %s\n", e.what());
        return 1;
    }
    return 0;
}
