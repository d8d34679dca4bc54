#include "platform/file_commit.h"

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/file_commit_shared.h"

namespace platform::file_commit_shared {

std::string sentence_head(const std::filesystem::path& target) {
    return "Die Datei \"" + target.string() + "\" konnte nicht gespeichert werden: ";
}

std::string full_stop(const std::string& sentence) {
    if (sentence.empty() || sentence.back() == '.' || sentence.back() == '!' ||
        sentence.back() == '?') {
        return sentence;
    }
    return sentence + '.';
}

void fail(const std::filesystem::path& target, const std::string& reason) {
    throw std::runtime_error(full_stop(sentence_head(target) + reason));
}

std::string random_token(int length) {
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    thread_local std::mt19937 rng{std::random_device{}()};
    std::uniform_int_distribution<int> pick(0, 35);
    std::string token;
    for (int i = 0; i < length; ++i) {
        token += kDigits[pick(rng)];
    }
    return token;
}

void write_buffered(const std::function<void(const ByteWriter& write)>& produce,
                    const ByteWriter& write_all) {
    std::vector<std::uint8_t> pending;
    produce([&](const std::uint8_t* data, std::size_t size) {
        if (pending.size() + size > kBufferBytes) {
            write_all(pending.data(), pending.size());
            pending.clear();
        }
        if (size >= kBufferBytes) {
            write_all(data, size);
        } else {
            pending.insert(pending.end(), data, data + size);
        }
    });
    write_all(pending.data(), pending.size());
}

}  // namespace platform::file_commit_shared
