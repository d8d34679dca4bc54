// A fresh folder per test, removed with everything in it afterwards.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>

namespace testing_support {

class TempDirTest : public ::testing::Test {
  protected:
    // A name nobody has taken yet: create_directory makes only a folder that did not exist.
    void SetUp() override {
        std::random_device random;
        const std::filesystem::path base = std::filesystem::temp_directory_path();
        for (int attempt = 0; attempt < 64; ++attempt) {
            const auto candidate = base / ("zellbrett-" + std::to_string(random()));
            std::error_code error;
            if (std::filesystem::create_directory(candidate, error)) {
                dir_ = candidate;
                return;
            }
            ASSERT_FALSE(error) << candidate.string() << ": " << error.message();
        }
        FAIL() << "no fresh folder in " << base.string();
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    const std::filesystem::path& dir() const { return dir_; }

    static void write_text(const std::filesystem::path& file, const std::string& content) {
        std::ofstream(file, std::ios::binary) << content;
    }

    // Names in a folder, to show that nothing was added or left behind.
    static std::set<std::string> names_in(const std::filesystem::path& folder) {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

  private:
    std::filesystem::path dir_;
};

}  // namespace testing_support
