// The runner's loop must not allocate: a run ten times as long allocates exactly as often.
// Built as its own executable, since it replaces the global allocation functions.
#include "sim/loop/Runner.h"
#include "sim/scenario/ScenarioLoader.h"

#include "tests/sim/support/FakeBlock.h"
#include "tests/sim/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <variant>

namespace {
std::atomic<long> allocations{0};
} // namespace

// Every form of the global allocation functions is replaced, so that whatever allocates here
// frees through the same functions.
namespace {
void* allocate(std::size_t size, std::size_t alignment) {
    ++allocations;
    size = size == 0 ? 1 : size;
    if (alignment <= alignof(std::max_align_t)) {
        return std::malloc(size);
    }
    return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}
void* allocateOrThrow(std::size_t size, std::size_t alignment) {
    if (void* memory = allocate(size, alignment)) {
        return memory;
    }
    throw std::bad_alloc();
}
constexpr std::size_t plain = alignof(std::max_align_t);
} // namespace

void* operator new(std::size_t size) {
    return allocateOrThrow(size, plain);
}
void* operator new[](std::size_t size) {
    return allocateOrThrow(size, plain);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size, plain);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size, plain);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return allocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return allocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete[](void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete(void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::align_val_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::align_val_t) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept {
    std::free(memory);
}

namespace {

// Allocations made by one run of `duration` seconds with a single trace row.
long allocationsOfARun(const std::string& duration) {
    const std::string text =
        "[block]\nvariant = 1\ngrid_set = 1\n[simulation]\nduration = " + duration +
        "\ntrace_interval = " + duration +
        "\n[settings]\nstartCommand = 1\n"
        "[grid]\nr = 0.1\nl = 0.001\nharmonics = [{order = 5, amplitude = 0.02}]\n"
        "[ac]\nc = 1e-5\nlag = 0.0002\n"
        "[[event]]\nat = 0.02\nramp = 0.05\ngrid.frequency = 51\ngrid.voltage = 200\n"
        "[[event]]\nat = 0.05\ngrid.phase = [20, 20, 20]\n";
    const Scenario scenario = std::get<Scenario>(ScenarioLoader::loadText(text, "a.toml"));
    FakeBlock block;
    Runner runner(scenario, block);
    EXPECT_TRUE(runner.start());
    EXPECT_FALSE(runner.resolveTrace());
    TempDirectory directory;
    TraceWriter trace;
    EXPECT_TRUE(trace.open(directory.path() / "trace.csv", runner.columns()));
    const long before = allocations.load();
    const Summary summary = runner.run(&trace, nullptr);
    const long made = allocations.load() - before;
    EXPECT_FALSE(summary.error.has_value());
    EXPECT_EQ(trace.rows(), 1u);
    return made;
}

TEST(RunnerAllocationTest, TheLoopAllocatesNothing) {
    EXPECT_EQ(allocationsOfARun("0.1"), allocationsOfARun("1.0"));
}

} // namespace
