// Replays a fuzz target's corpus as an ordinary test, then runs a fixed-seed
// series of mutations of it, so that gcc builds exercise the harness too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// Each replay executable names its corpus folder and how many mutations to run.
extern const char kFuzzCorpus[];
extern const int kFuzzMutations;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kMaxPrefixes = 4096;

// Exactly sized heap block, so that AddressSanitizer sees any overrun.
void RunInput(const Bytes& input) {
    std::unique_ptr<uint8_t[]> block(new uint8_t[input.size() ? input.size() : 1]);
    std::copy(input.begin(), input.end(), block.get());
    LLVMFuzzerTestOneInput(block.get(), input.size());
}

std::vector<Bytes> Corpus() {
    std::vector<Bytes> inputs;
    for (const auto& entry : std::filesystem::directory_iterator(kFuzzCorpus)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        inputs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return inputs;
}

TEST(FuzzReplay, Corpus) {
    const auto corpus = Corpus();
    ASSERT_FALSE(corpus.empty());
    for (const auto& input : corpus) {
        RunInput(input);
        // Every prefix of a small input; about 4096 evenly spread ones of a large
        // image, which would otherwise take minutes.
        const size_t step = std::max<size_t>(1, input.size() / kMaxPrefixes);
        for (size_t n = 0; n < input.size(); n += step) RunInput(Bytes(input.begin(), input.begin() + n));
    }
}

TEST(FuzzReplay, Mutations) {
    const auto corpus = Corpus();
    ASSERT_FALSE(corpus.empty());
    std::mt19937 random(12345);
    for (int round = 0; round < kFuzzMutations; ++round) {
        Bytes input = corpus[random() % corpus.size()];
        const int edits = 1 + random() % 8;
        for (int e = 0; e < edits; ++e) {
            const size_t at = input.empty() ? 0 : random() % input.size();
            switch (random() % 4) {
                case 0:
                    if (!input.empty()) input[at] = static_cast<uint8_t>(random());
                    break;
                case 1: input.insert(input.begin() + at, static_cast<uint8_t>(random())); break;
                case 2:
                    if (!input.empty()) input.erase(input.begin() + at);
                    break;
                default: input.resize(at); break;
            }
        }
        RunInput(input);
    }
}

}  // namespace
