/*
 * Decides by extension alone whether a directory entry is a video, without reading the file. Both
 * sets are built on first use and kept until the program ends, so the references returned stay
 * valid.
 */
#include "core/preview/VideoFiles.h"

#include "core/filesystems/FileEntry.h"

namespace qb {

namespace {

QSet<QString> setOf(std::initializer_list<const char*> extensions) {
    QSet<QString> result;
    for (const char* extension : extensions)
        result.insert(QString::fromLatin1(extension));
    return result;
}

} // namespace

const QSet<QString>& VideoFiles::commonExtensions() {
    static const QSet<QString> extensions = setOf({".3g2", ".3gp", ".avi", ".m4v", ".mkv", ".mov", ".mp4",
                                                   ".mpeg", ".mpg", ".ogm", ".ogv", ".ts", ".webm", ".wmv"});
    return extensions;
}

const QSet<QString>& VideoFiles::mediaTypeExtensions() {
    // The language runs this initialiser once, even when several threads make the first call.
    static const QSet<QString> extensions = setOf(
        {".3g2",  ".3gp",  ".asf",  ".asx",  ".avi",  ".dif",  ".dv",  ".dvb", ".f4v",  ".fli",   ".flv",
         ".fvt",  ".h261", ".h263", ".h264", ".jpgm", ".jpgv", ".jpm", ".m1v", ".m2t",  ".m2ts",  ".m2v",
         ".m4u",  ".m4v",  ".mj2",  ".mjp2", ".mk3d", ".mks",  ".mkv", ".mng", ".mov",  ".movie", ".mp4",
         ".mp4v", ".mpa",  ".mpe",  ".mpeg", ".mpg",  ".mpg4", ".mts", ".mxu", ".ogv",  ".pyv",   ".qt",
         ".smv",  ".ts",   ".uvh",  ".uvm",  ".uvp",  ".uvs",  ".uvu", ".uvv", ".uvvh", ".uvvm",  ".uvvp",
         ".uvvs", ".uvvu", ".uvvv", ".viv",  ".vob",  ".webm", ".wm",  ".wmv", ".wmx",  ".wvx"});
    return extensions;
}

bool VideoFiles::isVideoFile(const FileEntry& entry) {
    if (entry.isDir())
        return false;
    const QString extension = entry.extension();
    if (extension.isEmpty())
        return false;
    // Neither set holds the whole of the other: ".ogm" is in the common one only. The lookup is
    // exact, so entry.extension() has to give the form stored here, lower case with the dot.
    return commonExtensions().contains(extension) || mediaTypeExtensions().contains(extension);
}

} // namespace qb
