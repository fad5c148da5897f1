/*
 * Feeds sample drutil text to the parsers and checks the drives, media, sizes and burn progress
 * that come out, without starting a process or needing a disc. Status cases pass an XML fragment
 * through statusXml, so a case spells out just the elements it is about. Most calls are static and
 * take their whole input as an argument. DrutilBurnOutput::feed is different: it remembers the
 * stage reached by earlier lines, so the order of the calls matters and a test begins with a fresh
 * object.
 */
#include "core/burning/DrutilOutput.h"
#include "core/burning/DiscBurners.h"
#include "support/LanguageScope.h"

#include <gtest/gtest.h>

namespace qb {
namespace {

// Holds the awkward cases together: text before the XML declaration, a DOCTYPE with an internal
// subset, a device with no vendor, one with no index and one nested in a group. Four devices go in
// and three drives are expected out.
const QString drivesXml = QStringLiteral(R"(drutil: some banner the tool printed first
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" [
  <!ENTITY boom "boom">
]>
<drutil version="1">
  <deviceList>
    <device index="1" name="HL-DT-ST DVDRW GX40N">
      <vendor name="HL-DT-ST"/>
      <product name="DVDRW GX40N"/>
    </device>
    <device index="2">
      <product name="BD-RE BU40N"/>
    </device>
    <device name="no index">
      <vendor name="X"/>
    </device>
    <group><device index="3"><vendor name="Pioneer"/><product name="BDR-XD07"/></device></group>
  </deviceList>
</drutil>
)");

TEST(DrutilOutputTest, LoadCutsTheBannerAndTheDoctype) {
    const auto document = DrutilOutput::load(drivesXml);
    ASSERT_TRUE(document.has_value());
    // The returned node is a wrapper around the document; the root element is its first child.
    EXPECT_EQ(document->children.first().name, QStringLiteral("drutil"));
    // This DOCTYPE ends at its first closing angle bracket, while the one in drivesXml has another
    // such bracket inside its ENTITY line. The cut has to find the right end in both forms.
    const QString plain =
        QStringLiteral("<?xml version=\"1.0\"?><!DOCTYPE drutil SYSTEM \"x.dtd\"><drutil/>");
    ASSERT_TRUE(DrutilOutput::load(plain).has_value());
    // Text without XML and XML with crossed tags both give an empty optional, not a partly read
    // tree.
    EXPECT_FALSE(DrutilOutput::load(QStringLiteral("no xml here")).has_value());
    EXPECT_FALSE(DrutilOutput::load(QStringLiteral("<?xml version=\"1.0\"?><a><b></a>")).has_value());
    // An entity the cut DOCTYPE declared is never expanded: the document is refused.
    EXPECT_FALSE(DrutilOutput::load(
                     QStringLiteral("<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>"))
                     .has_value());
}

TEST(DrutilOutputTest, Drives) {
    const QList<DiscDrive> drives = DrutilOutput::parseDrives(drivesXml);
    // The device without an index is left out, since the index is the id a DiscDrive carries. The
    // nested device still counts, so the search goes deeper than the direct children of
    // deviceList.
    ASSERT_EQ(drives.size(), 3);
    EXPECT_EQ(drives.at(0), (DiscDrive{QStringLiteral("1"), QStringLiteral("HL-DT-ST DVDRW GX40N")}));
    // With no vendor element the name is the product alone, with no leading space.
    EXPECT_EQ(drives.at(1), (DiscDrive{QStringLiteral("2"), QStringLiteral("BD-RE BU40N")}));
    EXPECT_EQ(drives.at(2), (DiscDrive{QStringLiteral("3"), QStringLiteral("Pioneer BDR-XD07")}));
    EXPECT_TRUE(DrutilOutput::parseDrives(QStringLiteral("drutil: No drives")).isEmpty());
}

QString statusXml(const QString& inner) {
    return QStringLiteral("<?xml version=\"1.0\"?>\n<drutil><deviceStatus>") + inner +
           QStringLiteral("</deviceStatus></drutil>");
}

TEST(DrutilOutputTest, StatusStates) {
    // The transition flag wins over the media details beside it: a disc still being loaded is busy
    // even though the same status calls it blank.
    EXPECT_EQ(DrutilOutput::parseStatus(
                  statusXml(QStringLiteral("<mediaIsInTransition/><mediaInfo><blank/></mediaInfo>"))),
              DiscMedia::busyMedia());
    EXPECT_EQ(DrutilOutput::parseStatus(statusXml(QStringLiteral("<mediaIsBusy/>"))), DiscMedia::busyMedia());
    // An empty deviceStatus and a missing one both mean that no disc is in the drive.
    EXPECT_EQ(DrutilOutput::parseStatus(statusXml(QString())), DiscMedia::noMedia());
    EXPECT_EQ(DrutilOutput::parseStatus(QStringLiteral("<?xml version=\"1.0\"?><drutil/>")),
              DiscMedia::noMedia());

    const DiscMedia overwritable = DrutilOutput::parseStatus(statusXml(QStringLiteral(
        "<mediaInfo><overwritable/><freeSpace msf=\"0:00:00\"/><usedSpace msf=\"10:00:00\"/>"
        "<overwritableSpace msf=\"20:00:00\"/><erasable/><mediaType value=\"DVD+RW\"/></mediaInfo>")));
    // Rewritable media count as appendable, and their room comes from overwritableSpace because
    // freeSpace is zero here. 20:00:00 is 20 * 60 * 75 = 90000 blocks of 2048 bytes, or 184320000.
    // The total adds the used 10:00:00, another 92160000 bytes.
    EXPECT_EQ(overwritable.state, DiscMediaState::Appendable);
    EXPECT_EQ(overwritable.freeBytes, 184320000);
    EXPECT_EQ(overwritable.totalBytes, 276480000);
    EXPECT_TRUE(overwritable.isErasable);
    EXPECT_EQ(overwritable.typeName, QStringLiteral("DVD+RW"));

    const DiscMedia blank = DrutilOutput::parseStatus(statusXml(QStringLiteral(
        "<mediaInfo><blank/><freeSpace msf=\"79:59:74\"/><mediaClass value=\"CD\"/></mediaInfo>")));
    EXPECT_EQ(blank.state, DiscMediaState::Blank);
    EXPECT_EQ(blank.freeBytes, 737277952);
    // Without a mediaType element the type name falls back to mediaClass.
    EXPECT_EQ(blank.typeName, QStringLiteral("CD"));

    const DiscMedia closed = DrutilOutput::parseStatus(statusXml(
        QStringLiteral("<mediaInfo><usedSpace msf=\"1:00:00\"/><mediaType value=\"DVD+R\"/></mediaInfo>")));
    // No blank, appendable or overwritable marker is present, so the disc is taken as closed.
    EXPECT_EQ(closed.state, DiscMediaState::Closed);
    EXPECT_FALSE(closed.isWritable());

    // Plain text instead of XML is matched by its wording. Blank output means no media, while
    // unrecognised text becomes Unknown, so the two stay distinct.
    EXPECT_EQ(DrutilOutput::parseStatus(QStringLiteral("drutil: Media is busy")), DiscMedia::busyMedia());
    EXPECT_EQ(DrutilOutput::parseStatus(QStringLiteral("No Media Inserted")), DiscMedia::noMedia());
    EXPECT_EQ(DrutilOutput::parseStatus(QStringLiteral("   \n")), DiscMedia::noMedia());
    EXPECT_EQ(DrutilOutput::parseStatus(QStringLiteral("something else")).state, DiscMediaState::Unknown);
}

TEST(DrutilOutputTest, Speeds) {
    const DiscMedia media = DrutilOutput::parseStatus(
        statusXml(QStringLiteral("<mediaInfo><blank/><mediaType value=\"DVD-R\"/><burnSpeeds>"
                                 "<burnSpeed value=\"11080\" speedXFACTOR=\"8x\"/>"
                                 "<burnSpeed value=\"5540\" XFACTOR=\"4X\"/>"
                                 "<burnSpeed value=\"5540\" XFACTOR=\"4X\"/>"
                                 "<burnSpeed value=\"0\"/>"
                                 "<burnSpeed value=\"abc\"/>"
                                 "<burnSpeed value=\"3324\"/>"
                                 "</burnSpeeds></mediaInfo>")));
    // Six entries shrink to three: the repeated 5540 is merged, and the zero and the non-numeric
    // value are dropped. The rest are sorted from slow to fast, whatever order the tool listed
    // them in.
    ASSERT_EQ(media.writeSpeeds.size(), 3);
    // This entry carries no factor, so it is worked out from the rate and the DVD base speed of
    // 1385: 3324 / 1385 = 2.4.
    EXPECT_EQ(media.writeSpeeds.at(0), (DiscSpeed{2.4, 3324}));
    EXPECT_EQ(media.writeSpeeds.at(1), (DiscSpeed{4, 5540}));
    EXPECT_EQ(media.writeSpeeds.at(2), (DiscSpeed{8, 11080}));
}

TEST(DrutilOutputTest, MsfAndSize) {
    // Minutes, seconds and frames, at 75 frames a second: (79 * 60 + 59) * 75 + 74 = 359999
    // blocks, times 2048 bytes. Malformed or absent values give 0 instead of an error.
    EXPECT_EQ(DrutilOutput::msfToBytes(QStringLiteral("79:59:74")), 737277952);
    EXPECT_EQ(DrutilOutput::msfToBytes(QStringLiteral("1:2")), 0);
    EXPECT_EQ(DrutilOutput::msfToBytes(QStringLiteral("1:x:3")), 0);
    EXPECT_EQ(DrutilOutput::msfToBytes(std::nullopt), 0);
    EXPECT_EQ(DrutilOutput::msfToBytes(QStringLiteral(" ")), 0);
    // 12345 blocks * 2048 = 25282560. The label matches in any letter case, and the space after
    // the colon is optional.
    EXPECT_EQ(DrutilOutput::parseSizeBytes(QStringLiteral("Blocks needed: 12345\n")), 25282560);
    EXPECT_EQ(DrutilOutput::parseSizeBytes(QStringLiteral("BLOCKS NEEDED:12345")), 25282560);
    EXPECT_EQ(DrutilOutput::parseSizeBytes(QStringLiteral("Blocks needed: many")), 0);
    EXPECT_EQ(DrutilOutput::parseSizeBytes(QStringLiteral("nothing")), 0);
    // parseSizeBytes answers 0 for text without a size, so hasSize is what tells a missing size
    // from a real zero.
    EXPECT_FALSE(DrutilOutput::hasSize(QStringLiteral("nothing")));
}

// Halves round to the even neighbour, which is why 12.5 gives 12 but 13.5 gives 14. A comma works
// as the decimal separator, values above 100 are capped, and -1 means that no usable number stands
// before the percent sign.
TEST(DiscBurnersTest, Percentages) {
    const struct {
        const char* line;
        int percent;
    } cases[] = {{"[#######    ] 45.6%", 46}, {"12,5% done", 12}, {"150%", 100}, {"%", -1},
                 {"no percent", -1},          {"x%", -1},         {"13.5%", 14}, {"1.2.3%", -1},
                 {"writing 7% now", 7}};
    for (const auto& c : cases)
        EXPECT_EQ(DiscBurners::percentOf(QString::fromUtf8(c.line)), c.percent) << c.line;
}

TEST(DiscBurnersTest, TailsAndFailures) {
    test::LanguageScope polish("pl");
    // With no output lines to quote, the message is a translated sentence holding the exit code,
    // hence the fixed language above.
    EXPECT_EQ(DrutilOutput::failureMessage({}, 1), QStringLiteral("drutil zakończył się kodem 1."));
    const QStringList lines{QStringLiteral("a"), QStringLiteral(" b "), QString(),
                            QStringLiteral("c"), QStringLiteral("  "),  QStringLiteral("d")};
    // Lines are trimmed and empty ones skipped before the tail is taken, so the last three are b,
    // c and d.
    EXPECT_EQ(DrutilOutput::failureMessage(lines, 2), QStringLiteral("b\nc\nd"));
    EXPECT_EQ(DiscBurners::tailOf(lines, 1), QStringLiteral("d"));
    EXPECT_EQ(DiscBurners::toolMissing(QStringLiteral("xorriso")).tool(), QStringLiteral("xorriso"));
    const DiscBurnException tooLarge = DiscBurners::tooLarge(9, 4);
    EXPECT_EQ(tooLarge.kind(), DiscBurnErrorKind::TooLarge);
    EXPECT_EQ(tooLarge.availableBytes(), 4);
}

TEST(DrutilBurnOutputTest, CleaningAndStages) {
    // A backspace removes the character before it, as a terminal would show it. At the start of
    // the line it has nothing to remove, and other control characters are dropped.
    EXPECT_EQ(DrutilBurnOutput::clean(QStringLiteral("abc\bd")), QStringLiteral("abd"));
    EXPECT_EQ(DrutilBurnOutput::clean(QStringLiteral("\b\bx\x01\x7f")), QStringLiteral("x"));
    DrutilBurnOutput output;
    // Nothing is left of this line after cleaning, so there is no progress to report.
    EXPECT_FALSE(output.feed(QStringLiteral("\x01\x02\x1b")).has_value());
    EXPECT_TRUE(DrutilBurnOutput::isProgressBar(QStringLiteral("[###] 40%")));
    EXPECT_TRUE(DrutilBurnOutput::isProgressBar(QStringLiteral("40%")));
    // Words beside the percentage make it an ordinary line, not a bare progress bar.
    EXPECT_FALSE(DrutilBurnOutput::isProgressBar(QStringLiteral("Writing 40%")));
    EXPECT_EQ(DrutilBurnOutput::stageOf(QStringLiteral("Verifying")),
              std::make_pair(true, DiscBurnStage::Verifying));
    // The first member says whether a stage was recognised; the second has no meaning when it is
    // false.
    EXPECT_EQ(DrutilBurnOutput::stageOf(QStringLiteral("nothing")).first, false);
}

TEST(DrutilBurnOutputTest, FourLineBurn) {
    DrutilBurnOutput output;
    EXPECT_EQ(output.feed(QStringLiteral("Preparing...")),
              (DiscBurnProgress{DiscBurnStage::Preparing, -1, QStringLiteral("Preparing..."), -1}));
    EXPECT_EQ(output.feed(QStringLiteral("Writing track 1")),
              (DiscBurnProgress{DiscBurnStage::Writing, -1, QStringLiteral("Writing track 1"), -1}));
    // The bar names no stage, so it takes Writing from the line before. It also carries no output
    // line, which keeps repeated bars out of the log.
    EXPECT_EQ(output.feed(QStringLiteral("[###] 40%")),
              (DiscBurnProgress{DiscBurnStage::Writing, 40, std::nullopt, -1}));
    EXPECT_EQ(output.feed(QStringLiteral("Burn completed.")),
              (DiscBurnProgress{DiscBurnStage::Finishing, 100, QStringLiteral("Burn completed."), -1}));
    // A later preparing line takes the stage back.
    EXPECT_EQ(output.feed(QStringLiteral("preparing again"))->stage, DiscBurnStage::Preparing);
}

} // namespace
} // namespace qb
