// The fat-binary reader, the rule for which GPUs the device code serves, and the embedded code of
// the sample kernels against their registration.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "SampleKernels.cuh"
#include "platform/gpu/FatBinary.h"
#include "platform/gpu/Platform.h"

using namespace tesel::gpu;

namespace {

// A fat binary written by hand: the container header, then (kind, arch, payload) entries.
struct FakeEntry {
    // The tests below expect kind 2 to read back as Cubin, 1 as Ptx and 7 as Other.
    uint16_t kind;
    uint32_t arch;
    std::string payload;
};

// Builds the entries first, because the container header in front of them must state their total
// size.
std::vector<unsigned char> fatBinary(const std::vector<FakeEntry>& entries) {
    std::vector<unsigned char> body;
    for (const FakeEntry& e : entries) {
        // Starts zeroed, so header bytes that no memcpy below fills stay 0.
        unsigned char h[64] = {};
        const uint32_t header = sizeof h;
        const uint64_t size = e.payload.size();
        const uint16_t version = 0x0101;
        std::memcpy(h, &e.kind, 2);
        std::memcpy(h + 2, &version, 2);
        // The header length and the payload size together tell a reader how far the next entry is:
        // 64 bytes plus the payload, with no padding between entries.
        std::memcpy(h + 4, &header, 4);
        std::memcpy(h + 8, &size, 8);
        std::memcpy(h + 28, &e.arch, 4);
        body.insert(body.end(), h, h + sizeof h);
        body.insert(body.end(), e.payload.begin(), e.payload.end());
    }
    // The container header is 16 bytes: magic at 0, version at 4, header length at 6 and body size
    // at 8.
    std::vector<unsigned char> out(16);
    const uint32_t magic = kFatBinaryMagic;
    const uint16_t version = 1, header = 16;
    // The size leaves out the container header itself, so the whole is 16 bytes longer.
    const uint64_t size = body.size();
    std::memcpy(out.data(), &magic, 4);
    std::memcpy(out.data() + 4, &version, 2);
    std::memcpy(out.data() + 6, &header, 2);
    std::memcpy(out.data() + 8, &size, 8);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

TEST(FatBinary, EntriesAreReadInOrderAndDamageIsRefused) {
    // Payloads of 10, 12 and 0 bytes, so the whole is 16 + 3 * 64 + 22 = 230 bytes. The first
    // string is split because the E of ELF would otherwise be taken as a further hex digit of the
    // escape.
    const std::vector<unsigned char> bin = fatBinary({{2, 75,
                                                       "\x7f"
                                                       "ELF cubin"},
                                                      {1, 121, ".version 9.0"},
                                                      {7, 0, ""}});
    std::vector<FatBinaryEntry> entries;
    std::string error;
    ASSERT_TRUE(readFatBinary(bin.data(), bin.size(), entries, error)) << error;
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].kind, FatBinaryEntry::Kind::Cubin);
    EXPECT_EQ(entries[0].arch, 75);
    // The payload is compared by its stated size, since the container puts no terminator after it.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(entries[0].payload), entries[0].size),
              "\x7f"
              "ELF cubin");
    EXPECT_EQ(entries[1].kind, FatBinaryEntry::Kind::Ptx);
    EXPECT_EQ(entries[1].arch, 121);
    EXPECT_EQ(entries[2].kind, FatBinaryEntry::Kind::Other);
    EXPECT_EQ(fatBinarySize(bin.data(), bin.size()), bin.size());

    // Every cut short of the whole, and a wrong magic number, is refused without reading past.
    for (size_t n = 0; n < bin.size(); ++n) {
        std::vector<unsigned char> cut(bin.begin(), bin.begin() + static_cast<long>(n));
        EXPECT_FALSE(readFatBinary(cut.data(), cut.size(), entries, error)) << n;
    }
    std::vector<unsigned char> wrong = bin;
    // One flipped bit is enough to spoil the magic number; the size function then answers 0
    // instead of giving an error text.
    wrong[0] ^= 1;
    EXPECT_FALSE(readFatBinary(wrong.data(), wrong.size(), entries, error));
    EXPECT_EQ(fatBinarySize(wrong.data(), wrong.size()), 0u);
    // An entry that claims more payload than the container holds.
    std::vector<unsigned char> overlong = bin;
    const uint64_t huge = uint64_t{1} << 40;
    // Offset 16 skips the container header and 8 more reaches the first entry's payload size,
    // which now claims 2 to the power of 40 bytes.
    std::memcpy(overlong.data() + 16 + 8, &huge, 8);
    EXPECT_FALSE(readFatBinary(overlong.data(), overlong.size(), entries, error));
}

TEST(FatBinary, WhichDevicesAnEntryRunsOn) {
    struct Case {
        FatBinaryEntry::Kind kind;
        int arch, major, minor;
        bool runs;
    };
    using K = FatBinaryEntry::Kind;
    // An arch is major * 10 + minor. A cubin needs the same major and at least its own minor: 86
    // runs on 8.9 but not on 8.0 or 9.0. PTX runs on its own arch or a newer one, across majors.
    // Minor 10 is refused for cubin 75, though 7 * 10 + 10 makes 80.
    const Case cases[] = {
        {K::Cubin, 75, 7, 5, true},   {K::Cubin, 75, 7, 0, false},   {K::Cubin, 75, 8, 0, false},
        {K::Cubin, 86, 8, 9, true},   {K::Cubin, 86, 8, 0, false},   {K::Cubin, 86, 9, 0, false},
        {K::Cubin, 100, 10, 3, true}, {K::Cubin, 100, 11, 0, false}, {K::Cubin, 121, 12, 1, true},
        {K::Ptx, 121, 12, 1, true},   {K::Ptx, 121, 13, 0, true},    {K::Ptx, 121, 12, 0, false},
        {K::Ptx, 75, 6, 1, false},    {K::Other, 75, 7, 5, false},   {K::Cubin, 75, 7, 10, false},
    };
    for (const Case& c : cases) {
        FatBinaryEntry e;
        e.kind = c.kind;
        e.arch = c.arch;
        EXPECT_EQ(entryRunsOn(e, c.major, c.minor), c.runs)
            << static_cast<int>(c.kind) << " " << c.arch << " on " << c.major << "." << c.minor;
    }
}

TEST(FatBinary, PtxEntryNames) {
    // Mixes names to find with text to pass over: an entry inside a comment and a .func must not
    // count, while a space before the bracket, a .weak prefix and a text that ends right after the
    // bracket must not hide a name.
    const char* ptx =
        "//\n// .entry notThis(\n.version 9.0\n.target sm_121\n"
        ".visible .entry _Z1ai(\n\t.param .u32 _Z1ai_param_0\n)\n"
        ".entry plain (\n"
        "  .weak .entry weakOne(\n"
        ".visible .func helper(\n"
        ".visible .entry last(";
    EXPECT_EQ(ptxEntryNames(ptx), (std::vector<std::string>{"_Z1ai", "plain", "weakOne", "last"}));
    EXPECT_TRUE(ptxEntryNames("").empty());
}

std::vector<int> listedArchs() {
    std::vector<int> archs;
    // The list is separated by commas. Empty parts are skipped, as std::stoi throws on them, so an
    // empty list gives no archs.
    std::stringstream in(TESEL_CUBIN_ARCHS);
    for (std::string a; std::getline(in, a, ',');)
        if (!a.empty()) archs.push_back(std::stoi(a));
    // Sorted so that front() is the oldest and the list can be compared with the cubins whatever
    // order they are stored in.
    std::sort(archs.begin(), archs.end());
    return archs;
}

TEST(EmbeddedDeviceCode, HoldsEveryRegisteredKernelForEveryArchitecture) {
    const DeviceCodeImage& image = sampleDeviceCodeImage();
    // Every kernel carries the layout a GPU launch splits its argument block by.
    for (size_t i = 0; i < image.cpuKernelCount; ++i) {
        const CpuKernel& k = image.cpuKernels[i];
        SCOPED_TRACE(k.entryName);
        // Must stop the test when it fails, because paramCount - 1 below would wrap round for 0.
        ASSERT_GT(k.paramCount, 0u);
        // Parameters may not overlap but may leave gaps for alignment: a 4-byte int at 0 followed
        // by a pointer at 8 is fine.
        for (size_t p = 1; p < k.paramCount; ++p)
            EXPECT_GE(k.paramOffsets[p], k.paramOffsets[p - 1] + k.paramSizes[p - 1]);
        // The argument block ends with its last parameter, with no padding counted after it.
        EXPECT_EQ(k.paramOffsets[k.paramCount - 1] + k.paramSizes[k.paramCount - 1], k.paramBytes);
    }
    // Without device code the image has no GPU part, no GPU is supported and the minimum is 0. The
    // return keeps the rest from reading a null image.
    if (!TESEL_HAS_DEVICE_CODE) {
        EXPECT_EQ(image.gpuImage, nullptr);
        EXPECT_FALSE(deviceCodeSupports(8, 6));
        EXPECT_EQ(minimumComputeCapability().major, 0);
        return;
    }
    std::vector<FatBinaryEntry> entries;
    std::string error;
    ASSERT_TRUE(readFatBinary(image.gpuImage, image.gpuImageSize, entries, error)) << error;
    std::set<std::string> registered;
    for (size_t i = 0; i < image.cpuKernelCount; ++i)
        registered.insert(image.cpuKernels[i].entryName);
    std::vector<int> cubins;
    int ptx = 0;
    for (const FatBinaryEntry& e : entries) {
        if (e.kind == FatBinaryEntry::Kind::Cubin) {
            cubins.push_back(e.arch);
            // The kernel's name is in the cubin's symbol table.
            const std::string bytes(reinterpret_cast<const char*>(e.payload), e.size);
            for (const std::string& name : registered)
                EXPECT_NE(bytes.find(name + '\0'), std::string::npos) << name << " sm_" << e.arch;
        } else if (e.kind == FatBinaryEntry::Kind::Ptx) {
            ++ptx;
            EXPECT_EQ(e.arch, TESEL_PTX_ARCH);
            const std::vector<std::string> names =
                ptxEntryNames(std::string_view(reinterpret_cast<const char*>(e.payload), e.size));
            // The sets must be equal, so an unregistered kernel in the PTX fails too, whereas the
            // cubin search above finds just missing ones.
            EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), registered);
        }
    }
    std::sort(cubins.begin(), cubins.end());
    // Comparing sorted lists with their repeats also catches an arch embedded twice.
    EXPECT_EQ(cubins, listedArchs());
    EXPECT_EQ(ptx, 1);
}

TEST(EmbeddedDeviceCode, ServesGpusFromTheOldestCubinOn) {
    // Has to come before archs.front(), which needs a list that is not empty.
    if (!TESEL_HAS_DEVICE_CODE) GTEST_SKIP() << "built without nvcc";
    const std::vector<int> archs = listedArchs();
    const int oldest = archs.front();
    const ComputeCapability min = minimumComputeCapability();
    // An oldest arch of 75, for example, must give a minimum of 7.5.
    EXPECT_EQ(min.major * 10 + min.minor, oldest);
    EXPECT_TRUE(deviceCodeSupports(oldest / 10, oldest % 10));
    // One major below the oldest cubin must be refused: for 75 that is 6.0.
    EXPECT_FALSE(deviceCodeSupports(oldest / 10 - 1, 0));
    EXPECT_FALSE(deviceCodeSupports(1, 0));
    for (int a : archs) EXPECT_TRUE(deviceCodeSupports(a / 10, a % 10)) << a;
    // Newer than anything the toolkit knows: the driver compiles the PTX.
    EXPECT_TRUE(deviceCodeSupports(TESEL_PTX_ARCH / 10 + 1, 0));
}

}  // namespace
