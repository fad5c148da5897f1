// The Linux formatter against a real UDisks2 and a loop-device volume: the inspection,
// the erase and the identity re-check all go to the daemon and the device itself. Only
// lsblk is a stand-in where a test needs the loop disk to look like a USB disk.
#include "app/platform/UdisksVolumeFormatter.h"
#include "core/loc/Loc.h"
#include "core/platform/SystemProcessRunner.h"
#include "support/LanguageScope.h"
#include "support/ScopedEnvironment.h"
#include "support/UdisksVolumeFixture.h"

#include <gtest/gtest.h>

namespace qb {
namespace {

// This is a macro and not a function because FAIL and GTEST_SKIP return from the function they
// stand in, so inside a helper they would leave the helper and let the test run on without a
// volume. It also declares whyNot and broken in the test body, so it can be used once per scope.
// When no volume starts, broken decides between a failed test and a skipped one.
#define QB_START_VOLUME(volume)                                                                              \
    QString whyNot;                                                                                          \
    bool broken = false;                                                                                     \
    auto volume = test::UdisksVolumeFixture::start(&whyNot, &broken);                                        \
    if (!volume) {                                                                                           \
        if (broken)                                                                                          \
            FAIL() << whyNot.toStdString();                                                                  \
        GTEST_SKIP() << whyNot.toStdString();                                                                \
    }

VolumeTarget targetOf(const test::UdisksVolumeFixture& volume) {
    return VolumeTarget{volume.mountPoint(), test::UdisksVolumeFixture::label(), VolumeKind::External,
                        volume.partition()};
}

// The mount lookup, which the other suite replaces with a fixed table, is left at its default
// here, so the fixture's volume has to be mounted when inspect is called.
UdisksVolumeFormatter formatter() {
    return UdisksVolumeFormatter(std::make_shared<SystemProcessRunner>(),
                                 UdisksVolumeFormatter::systemService());
}

QStringList idsOf(const VolumeFormatInfo& info) {
    QStringList ids;
    for (const auto& fileSystem : info.fileSystems)
        ids << fileSystem.id;
    return ids;
}

// PATH is left as it is, so lsblk describes the loop device truthfully and inspect has to return
// nothing. The probe afterwards shows the ext4 volume still in place.
TEST(UdisksVolumeFormatterOnLoopTest, ALoopDeviceAsItIsIsNeverOfferedForFormatting) {
    QB_START_VOLUME(volume);
    EXPECT_FALSE(formatter().inspect(targetOf(*volume), {}));
    EXPECT_TRUE(volume->probe().contains(QStringLiteral("TYPE=\"ext4\"")));
}

TEST(UdisksVolumeFormatterOnLoopTest, TheDisguisedPartitionIsFormattedExfatThroughUdisks) {
    test::LanguageScope english("en");
    QB_START_VOLUME(volume);
    test::ScopedEnvironment path("PATH",
                                 (volume->standInDirectory() + QLatin1Char(':')).toUtf8() + qgetenv("PATH"));
    auto udisks = formatter();
    const auto info = udisks.inspect(targetOf(*volume), {});
    ASSERT_TRUE(info);
    EXPECT_EQ(info->name, QStringLiteral("QBVOL"));
    // The identity is one string with its fields joined by the character 0x1F. The first two,
    // partition and disk, are known from the fixture; the others differ from volume to volume and
    // are left out of the comparison.
    EXPECT_EQ(info->identity.split(QChar(0x1F)).mid(0, 2),
              QStringList({volume->partition(), volume->disk()}));
    const QStringList ids = idsOf(*info);
    EXPECT_TRUE(ids.contains(QStringLiteral("exfat"))) << ids.join(u',').toStdString();
    EXPECT_TRUE(ids.contains(QStringLiteral("ext4"))) << ids.join(u',').toStdString();
    EXPECT_EQ(ids.last(), QStringLiteral("ext4"));

    // format returns no result to check, so the probe that follows reads the type and label from
    // the device itself.
    udisks.format(VolumeFormatRequest{*info, QStringLiteral("exfat"), QStringLiteral("QBTEST"), std::nullopt},
                  [](const QString&) {}, {});
    const QString probed = volume->probe();
    EXPECT_TRUE(probed.contains(QStringLiteral("TYPE=\"exfat\""))) << probed.toStdString();
    EXPECT_TRUE(probed.contains(QStringLiteral("LABEL=\"QBTEST\""))) << probed.toStdString();
}

TEST(UdisksVolumeFormatterOnLoopTest, AVolumeMadeAnewAfterTheInspectionIsNotErased) {
    test::LanguageScope english("en");
    QB_START_VOLUME(volume);
    test::ScopedEnvironment path("PATH",
                                 (volume->standInDirectory() + QLatin1Char(':')).toUtf8() + qgetenv("PATH"));
    auto udisks = formatter();
    const auto info = udisks.inspect(targetOf(*volume), {});
    ASSERT_TRUE(info);
    // Same label, same place, a different file system.
    QString error;
    // The file system is made while the volume is unmounted, and it has to be mounted again before
    // format: otherwise a refusal could come from the missing mount and not from the changed
    // identity.
    ASSERT_TRUE(volume->unmount(&error)) << error.toStdString();
    ASSERT_TRUE(volume->makeExt4(QStringLiteral("QBVOL"), &error)) << error.toStdString();
    ASSERT_TRUE(volume->mount(&error)) << error.toStdString();
    // Taken after the remake, so the last comparison is with the new ext4 volume and not with the
    // one that was inspected.
    const QString before = volume->probe();
    try {
        udisks.format(
            VolumeFormatRequest{*info, QStringLiteral("exfat"), QStringLiteral("QBTEST"), std::nullopt},
            [](const QString&) {}, {});
        // Reached when format returns without throwing. FAIL records the failure and leaves the
        // test, so the catch below does not swallow it.
        FAIL() << "the changed volume was formatted";
    } catch (const VolumeFormatException& refused) {
        EXPECT_EQ(refused.message(), Loc::tr(QStringLiteral("error.volume_format_changed")));
    }
    EXPECT_EQ(volume->probe(), before);
    EXPECT_TRUE(before.contains(QStringLiteral("TYPE=\"ext4\"")));
}

} // namespace
} // namespace qb
