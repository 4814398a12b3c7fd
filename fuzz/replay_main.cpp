#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

// Where libFuzzer is not at hand (a g++ build), runs the fuzz target once on
// each file named, or on each file in each directory named: the committed
// corpus then takes part in every test run.
namespace {

std::vector<std::uint8_t> contents(const std::filesystem::path& path)
{
    std::ifstream file{path, std::ios::binary};
    return {std::istreambuf_iterator<char>{file}, std::istreambuf_iterator<char>{}};
}

// A breach aborts inside the target, naming what was broken.
void replay(const std::filesystem::path& path)
{
    const std::vector<std::uint8_t> input = contents(path);
    std::cout << path.filename().string() << ": " << input.size() << " bytes\n" << std::flush;
    LLVMFuzzerTestOneInput(input.data(), input.size());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << "usage: kestimar-fuzz-replay FILE|DIRECTORY...\n";
        return 2;
    }
    int inputs = 0;
    for (int index = 1; index < argc; ++index) {
        const std::filesystem::path path{argv[index]};
        if (std::filesystem::is_directory(path)) {
            for (const auto& entry : std::filesystem::directory_iterator{path}) {
                if (entry.is_regular_file()) {
                    replay(entry.path());
                    ++inputs;
                }
            }
        } else {
            replay(path);
            ++inputs;
        }
    }
    if (inputs == 0) {
        std::cerr << "kestimar-fuzz-replay: no input found\n";
        return 1;
    }
    std::cout << inputs << " inputs kept every promise\n";
    return 0;
}
