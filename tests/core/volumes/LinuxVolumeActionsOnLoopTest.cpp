// The Linux volume actions against a real UDisks2 and a loop-device volume mounted where
// a desktop mounts USB sticks. The disk facts come from the system's own lsblk; only
// where a test needs the loop disk to look like a USB stick does a stand-in disguise it.
#include "core/platform/SystemProcessRunner.h"
#include "core/volumes/IVolumeActions.h"
#include "core/volumes/VolumeActions.h"
#include "support/ScopedEnvironment.h"
#include "support/UdisksVolumeFixture.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

namespace qb {
namespace {

bool mountedAt(const QString& path) {
    QProcess findmnt;
    findmnt.start(QStringLiteral("findmnt"), {QStringLiteral("-n"), QStringLiteral("--mountpoint"), path});
    return findmnt.waitForFinished(30'000) && findmnt.exitCode() == 0;
}

#define QB_START_VOLUME(volume)                                                                              \
    QString whyNot;                                                                                          \
    bool broken = false;                                                                                     \
    auto volume = test::UdisksVolumeFixture::start(&whyNot, &broken);                                        \
    if (!volume) {                                                                                           \
        if (broken)                                                                                          \
            FAIL() << whyNot.toStdString();                                                                  \
        GTEST_SKIP() << whyNot.toStdString();                                                                \
    }

// A loop device is no drive that leaves the machine: it is unmounted, never ejected.
TEST(LinuxVolumeActionsOnLoopTest, TheMountPointIsAFixedVolumeThatUdisksUnmounts) {
    QB_START_VOLUME(volume);
    ASSERT_TRUE(QDir().mkpath(volume->mountPoint() + QStringLiteral("/sub")));
    const auto actions = VolumeActions::createDefault(std::make_shared<SystemProcessRunner>());

    EXPECT_FALSE(actions->describe(volume->mountPoint() + QStringLiteral("/sub"), {}));
    const auto target = actions->describe(volume->mountPoint() + QLatin1Char('/'), {});
    ASSERT_TRUE(target);
    EXPECT_EQ(target->mountPoint, volume->mountPoint());
    EXPECT_EQ(target->name, QStringLiteral("QBVOL"));
    EXPECT_EQ(target->kind, VolumeKind::Fixed);
    EXPECT_EQ(target->source, volume->partition());
    EXPECT_EQ(actions->actionsFor(*target), QList<VolumeAction>({VolumeAction::Unmount}));

    ASSERT_TRUE(mountedAt(volume->mountPoint()));
    VolumeActions::runFirst(*actions->runner(), actions->commands(*target, VolumeAction::Unmount), {});
    EXPECT_FALSE(mountedAt(volume->mountPoint()));
    // UDisks2 removes the folder it made for the mount.
    EXPECT_FALSE(QFileInfo::exists(volume->mountPoint()));
}

TEST(LinuxVolumeActionsOnLoopTest, TheSameVolumeOnAUsbDiskCanAlsoBeEjected) {
    QB_START_VOLUME(volume);
    test::ScopedEnvironment path("PATH",
                                 (volume->standInDirectory() + QLatin1Char(':')).toUtf8() + qgetenv("PATH"));
    const auto actions = VolumeActions::createDefault(std::make_shared<SystemProcessRunner>());
    const auto target = actions->describe(volume->mountPoint(), {});
    ASSERT_TRUE(target);
    EXPECT_EQ(target->kind, VolumeKind::External);
    EXPECT_EQ(actions->actionsFor(*target),
              QList<VolumeAction>({VolumeAction::Unmount, VolumeAction::EjectDrive}));
}

} // namespace
} // namespace qb
