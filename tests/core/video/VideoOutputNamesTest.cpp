/*
 * Checks how the name of a converted video is put together and kept unique. A stem taken from the
 * source name and a suffix taken from settings and probe go into fileName(), and uniqueFileName()
 * offers such names to a predicate until one is free. The helpers give a 1920x1080 source and 720p
 * settings, which the tests copy and change one field at a time. Lambdas play the part of the
 * disk.
 */
#include "core/video/VideoOutputNames.h"
#include "core/Exception.h"

#include "core/filesystems/FileSystemException.h"

#include <gtest/gtest.h>

#include <QSet>

using namespace qb;

namespace {

VideoProbe fullHd() {
    VideoProbe probe;
    probe.width = 1920;
    probe.height = 1080;
    probe.hasVideo = true;
    probe.fromFfprobe = true;
    return probe;
}

VideoConversionSettings to720() {
    VideoConversionSettings settings;
    settings.videoEncoder = QStringLiteral("libx264");
    settings.targetHeight = 720;
    return settings;
}

} // namespace

TEST(VideoOutputNamesTest, SeriesOfFreeNames) {
    const QString stem = VideoOutputNames::stem(QStringLiteral("clip.mov"));
    const QString suffix = VideoOutputNames::suffix(to720(), fullHd());
    EXPECT_EQ(suffix, QStringLiteral("720p"));
    QSet<QString> taken;
    QStringList asked;
    // Notes each name it is asked about, so the order and number of lookups can be checked as well
    // as the result.
    const auto exists = [&](const QString& name) {
        asked << name;
        return taken.contains(name);
    };
    EXPECT_EQ(VideoOutputNames::uniqueFileName(stem, suffix, ".mp4", exists),
              QStringLiteral("clip 720p.mp4"));
    taken << QStringLiteral("clip 720p.mp4");
    EXPECT_EQ(VideoOutputNames::uniqueFileName(stem, suffix, ".mp4", exists),
              QStringLiteral("clip 720p (2).mp4"));
    taken << QStringLiteral("clip 720p (2).mp4");
    // Cleared so that only the third search is counted: it starts again at the plain name and
    // stops at the first free one, number 3.
    asked.clear();
    EXPECT_EQ(VideoOutputNames::uniqueFileName(stem, suffix, ".mp4", exists),
              QStringLiteral("clip 720p (3).mp4"));
    EXPECT_EQ(asked, (QStringList{"clip 720p.mp4", "clip 720p (2).mp4", "clip 720p (3).mp4"}));

    VideoConversionSettings larger = to720();
    // A target above the source does not enlarge the picture: 2160 asked of a 1080 source is named
    // 1080p.
    larger.targetHeight = 2160;
    EXPECT_EQ(VideoOutputNames::suffix(larger, fullHd()), QStringLiteral("1080p"));
    VideoConversionSettings copy = to720();
    copy.videoCodec = VideoCodec::Copy;
    // Empty, not absent: it goes straight into fileName().
    const QString none = VideoOutputNames::suffix(copy, fullHd());
    EXPECT_TRUE(none.isEmpty());
    // isEmpty() is also true for a null string, and fileName() throws on a null suffix, so both
    // are checked.
    EXPECT_FALSE(none.isNull());
    EXPECT_EQ(VideoOutputNames::fileName("clip", none, ".mp4", 2), QStringLiteral("clip (2).mp4"));
    VideoConversionSettings audio = to720();
    audio.container = VideoContainer::M4a;
    EXPECT_TRUE(VideoOutputNames::suffix(audio, fullHd()).isEmpty());
    // With an empty suffix the extra space goes too: "clip.mp4" is tried first, then "clip
    // (2).mp4".
    const QSet<QString> plain{QStringLiteral("clip.mp4")};
    EXPECT_EQ(VideoOutputNames::uniqueFileName("clip", "", ".mp4",
                                               [&](const QString& n) { return plain.contains(n); }),
              QStringLiteral("clip (2).mp4"));
}

TEST(VideoOutputNamesTest, StemsAndNames) {
    // Only the last dot splits a name, and a leading dot does not count: "..x" is cut at its
    // second dot and leaves ".".
    struct Row {
        const char* name;
        const char* stem;
    } rows[] = {{"movie.tar.mp4", "movie.tar"},
                {".hidden", ".hidden"},
                {"noext", "noext"},
                {"a.", "a"},
                {"", ""},
                {"..x", "."}};
    for (const Row& row : rows)
        EXPECT_EQ(VideoOutputNames::stem(QString::fromLatin1(row.name)), QString::fromLatin1(row.stem))
            << row.name;
    // Number 1 is the plain name; a number in brackets appears for higher ones.
    EXPECT_EQ(VideoOutputNames::fileName("clip", "480p", ".webm", 1), QStringLiteral("clip 480p.webm"));
    EXPECT_EQ(VideoOutputNames::fileName("clip", "", ".mkv", 12), QStringLiteral("clip (12).mkv"));
    EXPECT_THROW(VideoOutputNames::stem(QString()), ArgumentNullException);
    EXPECT_THROW(VideoOutputNames::fileName("clip", QString(), ".mp4", 1), ArgumentNullException);
    EXPECT_THROW(VideoOutputNames::uniqueFileName("clip", "", ".mp4", {}), ArgumentNullException);
}

TEST(VideoOutputNamesTest, EveryCandidateTakenNamesTheFirst) {
    int asked = 0;
    try {
        // A predicate that always says yes must not loop forever: the search gives up after 10000
        // names and reports the first, unnumbered one.
        VideoOutputNames::uniqueFileName("clip", "720p", ".mp4", [&](const QString&) {
            ++asked;
            return true;
        });
        FAIL() << "no error";
    } catch (const FileSystemException& e) {
        EXPECT_EQ(e.kind(), FileSystemExceptionKind::IoError);
        EXPECT_EQ(e.message(), QStringLiteral("Nie udało się dobrać wolnej nazwy pliku: clip 720p.mp4"));
    }
    EXPECT_EQ(asked, 10000);
    // An error of the predicate ends the search as it is.
    EXPECT_THROW(VideoOutputNames::uniqueFileName("clip", "", ".mp4",
                                                  [](const QString&) -> bool { throw OperationCanceled(); }),
                 OperationCanceled);
}
