#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "flash/FlashBus.h"
#include "flash/FlashDriver.h"
#include "flash/FlashMap.h"
#include "sim/controller/FactoryRegistry.h"
#include "sim/controller/RegistryImage.h"
#include "sim/nor/NorFlashEmulator.h"

namespace {

using kv7700::RegistryTree;

RegistryTree Tree(std::u16string marker)
{
    RegistryTree t = kv7700::FactoryRegistry();
    t.keys.push_back({kv7700::Root::LocalMachine, u"NORVEX\\Test", {kv7700::StringValue(u"Marker", marker)}});
    return t;
}

// A controller's flash with its registry region, for each family of chips.
class RegistryRegion : public ::testing::TestWithParam<const char*> {
protected:
    std::unique_ptr<norsim::NorFlashEmulator> NewFlash() const
    {
        auto layout = norsim::ParseFlashLayout(GetParam());
        EXPECT_TRUE(layout);
        return std::make_unique<norsim::NorFlashEmulator>(*layout);
    }
};

TEST_P(RegistryRegion, SavedRegistryComesBackAndErasedRegionHasNone)
{
    auto flash = NewFlash();
    ScopedFlashBus bus(flash.get());
    EXPECT_FALSE(kv7700::LoadRegistry());  // blank flash: the factory registry applies

    for (const char16_t* marker : {u"first", u"second", u"third"}) {
        ASSERT_EQ(kv7700::SaveRegistry(Tree(marker)), kv7700::SaveResult::Saved);
        EXPECT_EQ(kv7700::LoadRegistry(), Tree(marker));
    }
    ASSERT_TRUE(OALFlashErase(FLASH_BASE, REGISTRY_REGION_START, REGISTRY_REGION_SIZE));
    EXPECT_FALSE(kv7700::LoadRegistry());
}

TEST_P(RegistryRegion, TooLargeRegistryIsRefusedAndTheOldOneStays)
{
    auto flash = NewFlash();
    ScopedFlashBus bus(flash.get());
    ASSERT_EQ(kv7700::SaveRegistry(Tree(u"kept")), kv7700::SaveResult::Saved);
    RegistryTree huge = Tree(u"huge");
    huge.keys.back().values.push_back({u"Blob", 3, std::vector<std::uint8_t>(REGISTRY_REGION_SIZE, 0x5A)});
    EXPECT_EQ(kv7700::SaveRegistry(huge), kv7700::SaveResult::TooLarge);
    EXPECT_EQ(kv7700::LoadRegistry(), Tree(u"kept"));
}

// Power fails after every so many bus operations of a save: the registry
// read afterwards is the old one or the new one, never a mixture, and the
// new one once the save has finished.
TEST_P(RegistryRegion, PowerCutDuringASaveLeavesOldOrNew)
{
    auto flash = NewFlash();
    ScopedFlashBus bus(flash.get());
    EXPECT_EQ(kv7700::SaveRegistry(Tree(u"one")), kv7700::SaveResult::Saved);
    EXPECT_EQ(kv7700::SaveRegistry(Tree(u"old")), kv7700::SaveResult::Saved);
    // A save writes only the registry region: each run puts these bytes back
    // instead of building and filling a whole flash again.
    const std::vector<std::uint8_t> prepared(flash->at(REGISTRY_REGION_START),
                                             flash->at(REGISTRY_REGION_START) + REGISTRY_REGION_SIZE);
    const auto startFromOld = [&] { std::copy(prepared.begin(), prepared.end(), flash->at(REGISTRY_REGION_START)); };

    const std::uint64_t before = flash->operationCount();
    ASSERT_EQ(kv7700::SaveRegistry(Tree(u"new")), kv7700::SaveResult::Saved);
    const std::uint64_t saveOperations = flash->operationCount() - before;
    ASSERT_GT(saveOperations, 100u);

    // Evenly through the save, and densely over its end, where the header
    // that makes the new copy count is written.
    std::vector<std::uint64_t> cuts;
    for (std::uint64_t cut = 1; cut < saveOperations; cut += std::max<std::uint64_t>(1, saveOperations / 60))
        cuts.push_back(cut);
    for (std::uint64_t cut = saveOperations - std::min<std::uint64_t>(saveOperations - 1, 40); cut <= saveOperations + 1; ++cut)
        cuts.push_back(cut);

    int sawOld = 0, sawNew = 0;
    for (const std::uint64_t cut : cuts) {
        startFromOld();
        flash->cutPowerAfter(cut);
        kv7700::SaveRegistry(Tree(u"new"));
        flash->restorePower();
        const auto loaded = kv7700::LoadRegistry();
        ASSERT_TRUE(loaded) << "cut after " << cut;
        if (*loaded == Tree(u"old")) {
            ++sawOld;
        } else if (*loaded == Tree(u"new")) {
            ++sawNew;
        } else {
            FAIL() << "a mixture after a cut after " << cut << " of " << saveOperations << " operations";
        }
        if (cut > saveOperations) {
            EXPECT_EQ(*loaded, Tree(u"new"));
        }
    }
    EXPECT_GT(sawOld, 0);
    EXPECT_GT(sawNew, 0);
}

INSTANTIATE_TEST_SUITE_P(Layouts, RegistryRegion,
                         ::testing::Values("2x28F128J3", "1x28F256J3", "2xS29GL128P", "4xAm29F016D"),
                         [](const auto& info) { return std::to_string(info.index); });

TEST(RegistryEncoding, TruncatedOrTrailingBytesAreRejected)
{
    const std::vector<std::uint8_t> bytes = kv7700::Encode(kv7700::FactoryRegistry());
    EXPECT_EQ(kv7700::Decode(bytes), kv7700::FactoryRegistry());
    for (size_t length = 0; length < bytes.size(); length += 7)
        EXPECT_FALSE(kv7700::Decode(std::span(bytes).first(length))) << length;
    std::vector<std::uint8_t> longer = bytes;
    longer.push_back(0);
    EXPECT_FALSE(kv7700::Decode(longer));
}

}  // namespace
