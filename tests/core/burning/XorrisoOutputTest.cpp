/*
 * Runs sample xorriso output through the parsers and checks the drives, media state, sizes and
 * burn progress read from it, without starting xorriso. XorrisoOutput works on a complete text in
 * one call. XorrisoBurnOutput takes one line at a time and keeps the stage and percentage reached
 * so far, so its tests depend on the order of the lines and start with a new object. Sizes in the
 * text are counted in blocks of 2048 bytes.
 */
#include "core/burning/XorrisoOutput.h"

#include <gtest/gtest.h>

namespace qb {
namespace {

// Recorded from xorriso 1.5.4 on an image file, and in the form it prints for an optical
// drive (profile names and speed lines as libburn names them).
const QString devices = QStringLiteral(R"(xorriso 1.5.4 : RockRidge filesystem manipulator, libburnia project.

Beginning to scan for devices ...
Full drive scan done
-----------------------------------------------------------------------------
0  -dev '/dev/sr0' rwrw-- :  'HL-DT-ST' 'BD-RE  BH16NS40'
1  -dev '/dev/sr1' rwrw-- :  ''          'DVDRAM'
-----------------------------------------------------------------------------
)");

// Repeats its drive and media lines, as happens when several commands report in one run, so the
// parser has to cope with seeing the same label twice.
const QString blankImage =
    QStringLiteral(R"(xorriso 1.5.4 : RockRidge filesystem manipulator, libburnia project.

Drive current: -outdev 'stdio:/tmp/xo/img.iso'
Media current: stdio file, overwriteable
Media status : is blank
Media summary: 0 sessions, 0 data blocks, 0 data, 69.9g free
Drive current: -outdev 'stdio:/tmp/xo/img.iso'
Drive access : exclusive:unrestricted
Drive type   : vendor 'YOYODYNE' product 'WARP DRIVE' revision 'FX01'
Media current: stdio file, overwriteable
Media status : is blank
Media blocks : 0 readable , 36634454 writable , 36634454 overall
Media summary: 0 sessions, 0 data blocks, 0 data, 69.9g free
xorriso : NOTE : Output device is not an MMC drive. Desired operation does not apply.
xorriso : NOTE : Output device is not an MMC drive. Desired operation does not apply.
Media space  : 36634422s
After commit : 36634422s
)");

// The L and H lines give the lowest and highest speed and are not entries of their own. 4495k
// stands on the L line alone, so it must not appear in the result.
const QString bluRay = QStringLiteral(R"(Drive current: -outdev '/dev/sr0'
Media current: BD-R sequential recording
Media status : is written , is appendable
Media blocks : 1536 readable , 11826176 writable , 12219392 overall
Write speed L:  4495k ,  1.0xB
Write speed  : 17980k ,  4.0xB
Write speed  :  8990k ,  2.0xB
Write speed  :  8990k ,  2.0xB
Write speed H: 17980k ,  4.0xB
Media space  : 11826176s
)");

TEST(XorrisoOutputTest, Devices) {
    const QList<DiscDrive> drives = XorrisoOutput::parseDrives(devices);
    ASSERT_EQ(drives.size(), 2);
    // The two spaces inside the product name are kept as printed; vendor and product are joined
    // with one.
    EXPECT_EQ(drives.at(0),
              (DiscDrive{QStringLiteral("/dev/sr0"), QStringLiteral("HL-DT-ST BD-RE  BH16NS40")}));
    // An empty vendor leaves the product alone, with no space in front.
    EXPECT_EQ(drives.at(1), (DiscDrive{QStringLiteral("/dev/sr1"), QStringLiteral("DVDRAM")}));
    EXPECT_TRUE(XorrisoOutput::parseDrives(QStringLiteral("xorriso : SORRY : No drives found")).isEmpty());
}

TEST(XorrisoOutputTest, BlankImage) {
    const DiscMedia media = XorrisoOutput::parseMedia(blankImage);
    EXPECT_EQ(media.state, DiscMediaState::Blank);
    // The type name is cut at the comma, so the word about overwriting is left out.
    EXPECT_EQ(media.typeName, QStringLiteral("stdio file"));
    // Free space comes from the Media space line, not from the writable count, which is 32 blocks
    // higher here. The LL suffix is needed because the product, 75027296256, does not fit in 32
    // bits.
    EXPECT_EQ(media.freeBytes, 36634422LL * 2048);
    EXPECT_EQ(media.totalBytes, 36634454LL * 2048);
    EXPECT_TRUE(media.writeSpeeds.isEmpty());
}

TEST(XorrisoOutputTest, AppendableBluRayWithSpeeds) {
    const DiscMedia media = XorrisoOutput::parseMedia(bluRay);
    EXPECT_EQ(media.state, DiscMediaState::Appendable);
    EXPECT_EQ(media.typeName, QStringLiteral("BD-R"));
    EXPECT_EQ(media.freeBytes, 11826176LL * 2048);
    // The total is the overall figure as printed. Adding readable and writable would give 11827712
    // blocks, not 12219392.
    EXPECT_EQ(media.totalBytes, 12219392LL * 2048);
    // Five speed lines give two entries: L and H are skipped and the repeated 8990k is merged. The
    // result runs from slow to fast although 17980k was printed first.
    ASSERT_EQ(media.writeSpeeds.size(), 2);
    EXPECT_EQ(media.writeSpeeds.at(0), (DiscSpeed{2, 8990}));
    EXPECT_EQ(media.writeSpeeds.at(1), (DiscSpeed{4, 17980}));
}

TEST(XorrisoOutputTest, StatesAndProfiles) {
    // Written media can be closed or appendable, so the word after the comma decides the state.
    EXPECT_EQ(XorrisoOutput::parseMedia(
                  QStringLiteral("Media current: DVD+R\nMedia status : is written , is closed\n"))
                  .state,
              DiscMediaState::Closed);
    EXPECT_EQ(XorrisoOutput::parseMedia(
                  QStringLiteral("Media current: is not present\nMedia status : is not present\n")),
              DiscMedia::noMedia());
    // A busy drive shows up as an error message with no media lines at all, and is recognised by
    // its wording.
    EXPECT_EQ(
        XorrisoOutput::parseMedia(QStringLiteral("libburn : SORRY : Cannot open busy device "
                                                 "'/dev/sr0'\nxorriso : FAILURE : Cannot acquire drive")),
        DiscMedia::busyMedia());
    // Unrecognised text is Unknown, whereas empty output counts as no media.
    EXPECT_EQ(XorrisoOutput::parseMedia(QStringLiteral("something odd")).state, DiscMediaState::Unknown);
    EXPECT_EQ(XorrisoOutput::parseMedia(QString()), DiscMedia::noMedia());
    // The recording mode after the profile is cut off, but a suffix such as /DL belongs to the
    // profile and stays.
    EXPECT_EQ(XorrisoOutput::profileName(QStringLiteral("DVD-RW restricted overwrite")),
              QStringLiteral("DVD-RW"));
    EXPECT_EQ(XorrisoOutput::profileName(QStringLiteral("DVD+R/DL")), QStringLiteral("DVD+R/DL"));
}

TEST(XorrisoOutputTest, ImageSize) {
    // 1696 blocks * 2048 = 3473408 bytes.
    EXPECT_EQ(XorrisoOutput::parseImageBytes(
                  QStringLiteral("Added to ISO image: file '/a'='/b'\nImage size   : 1696s\n")),
              1696LL * 2048);
    // A missing size gives an empty optional, so it cannot be mistaken for an image of zero bytes.
    EXPECT_FALSE(XorrisoOutput::parseImageBytes(QStringLiteral("xorriso : FAILURE : no")).has_value());
}

TEST(XorrisoBurnOutputTest, RecordedBurn) {
    const QStringList lines{
        QStringLiteral("xorriso : UPDATE :       3 files added in 1 seconds"),
        QStringLiteral("xorriso : UPDATE : Writing:       1461s   25.9%   fifo   0%  buf  50%"),
        QStringLiteral("xorriso : UPDATE : Writing:       2461s   87.8%   fifo   0%  buf  50%"),
        QStringLiteral("ISO image produced: 1501 sectors"),
        QStringLiteral("Writing to 'stdio:/tmp/xo/img.iso' completed successfully."),
        QStringLiteral("File contents and their MD5 checksums match."),
        QStringLiteral("xorriso : NOTE : Will eject the medium"),
    };
    XorrisoBurnOutput output;
    QList<DiscBurnProgress> reports;
    for (const QString& line : lines)
        if (auto report = output.feed(line))
            reports << *report;
    // One report is expected for each line, so the indexes below match the lines above. ASSERT
    // stops the test here if one is missing, before at() goes out of range.
    ASSERT_EQ(reports.size(), 7);
    EXPECT_EQ(reports.at(0).stage, DiscBurnStage::Preparing);
    // The line holds three percentages, and the first is the progress: 25.9 rounds to 26, while
    // the fifo and buf figures are ignored. No output line is passed on for such updates.
    EXPECT_EQ(reports.at(1), (DiscBurnProgress{DiscBurnStage::Writing, 26, std::nullopt, -1}));
    EXPECT_EQ(reports.at(2).percent, 88);
    // The produced size arrives in sectors: 1501 * 2048 = 3074048 bytes.
    EXPECT_EQ(reports.at(3).imageBytes, 1501LL * 2048);
    EXPECT_EQ(reports.at(4).percent, 100);
    EXPECT_EQ(reports.at(5).stage, DiscBurnStage::Verifying);
    EXPECT_EQ(reports.at(6).stage, DiscBurnStage::Finishing);
    // Control characters alone leave nothing to show, so no report is made.
    EXPECT_FALSE(output.feed(QStringLiteral("\x1b\x01")).has_value());
}

// The tool's two streams can be read out of order: the end of the writing may come after
// the check has begun. The stage never goes back, and the check's percentage stays.
TEST(XorrisoBurnOutputTest, ALateLineOfAnEarlierStageNeverTakesTheProgressBack) {
    XorrisoBurnOutput output;
    output.feed(QStringLiteral("xorriso : UPDATE : Writing:       1461s   25.9%   fifo   0%  buf  50%"));
    const auto checking = output.feed(QStringLiteral("File contents and their MD5 checksums match."));
    ASSERT_TRUE(checking);
    EXPECT_EQ(checking->stage, DiscBurnStage::Verifying);
    // Entering the check sets 100 although the last writing line said 25.9, so the percentage does
    // not depend on having seen the end of the writing.
    EXPECT_EQ(checking->percent, 100);
    for (const QString& late :
         {QStringLiteral("Writing to 'stdio:/tmp/xo/img.iso' completed successfully."),
          QStringLiteral("xorriso : UPDATE : Writing:       2461s   87.8%   fifo   0%  buf  50%"),
          QStringLiteral("ISO image produced: 1501 sectors")}) {
        const auto report = output.feed(late);
        // A late line still yields a report, so it is not lost; it just carries the stage and
        // percentage already reached. Without that, the 87.8% line would bring back Writing at 88.
        ASSERT_TRUE(report) << late.toStdString();
        EXPECT_EQ(report->stage, DiscBurnStage::Verifying) << late.toStdString();
        EXPECT_EQ(report->percent, 100) << late.toStdString();
    }
    // Holding the stage does not freeze it: a line of a later stage still moves the progress
    // forward.
    const auto ejecting = output.feed(QStringLiteral("xorriso : NOTE : Will eject the medium"));
    ASSERT_TRUE(ejecting);
    EXPECT_EQ(ejecting->stage, DiscBurnStage::Finishing);
}

} // namespace
} // namespace qb
