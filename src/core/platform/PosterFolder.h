#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace qb {

// The private working folder of one poster run: a new uniquely named folder in the
// temporary directory, removed with its contents when the run ends.
class PosterFolder {
public:
    PosterFolder();
    ~PosterFolder();
    PosterFolder(const PosterFolder&) = delete;
    PosterFolder& operator=(const PosterFolder&) = delete;

    bool isValid() const { return valid_; }
    const QString& path() const { return path_; }
    // The bytes of the first "*.png" directly in the folder, if any.
    std::optional<QByteArray> firstPng() const;

private:
    QString path_;
    bool valid_ = false;
};

} // namespace qb
