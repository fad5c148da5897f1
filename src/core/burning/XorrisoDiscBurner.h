#pragma once

#include "core/burning/IDiscBurner.h"
#include "core/platform/ProcessRequest.h"

#include <QStringList>
#include <memory>

namespace qb {

class IProcessRunner;

// Burns data discs on Linux through xorriso. xorriso builds the ISO 9660 image with
// Rock Ridge and Joliet straight from the sources while it writes, so nothing is staged
// and links stay links. Before writing, the medium is inspected again and the image is
// measured by a run that ends with "-rollback_end" (it writes nothing). A blank disc is
// opened with "-outdev", an appendable one with "-dev", so the files already on it stay
// visible in the new session; nothing is ever blanked. Start-up files are not read
// ("-no_rc"), and names are never read as patterns.
class XorrisoDiscBurner : public IDiscBurner {
public:
    explicit XorrisoDiscBurner(std::shared_ptr<IProcessRunner> runner,
                               QString program = QStringLiteral("xorriso"));

    QList<DiscDrive> listDrives(const CancellationToken& token) override;
    DiscMedia inspectMedia(const DiscDrive& drive, const CancellationToken& token) override;
    void burn(const DiscBurnRequest& request, const ProgressSink<DiscBurnProgress>& progress,
              const CancellationToken& token) override;

    const QString& program() const { return program_; }
    // One run of the program with a time-out of 300 s; a program that cannot be started
    // is ToolMissing ("xorriso").
    ProcessResult run(const QStringList& arguments, const CancellationToken& token);

    static QStringList measureArguments(const DiscBurnRequest& request, bool appendable);
    static QStringList burnArguments(const DiscBurnRequest& request, bool appendable);
    // "/" and the last path component of a source, trailing separators removed.
    static QString rootNameOf(const QString& sourcePath);

private:
    std::shared_ptr<IProcessRunner> runner_;
    QString program_;
};

} // namespace qb
