#pragma once

#include <QString>

#include <memory>

namespace qb::test {

// A real ext4 volume on a loop device, made from an image file and mounted at a folder
// of the test's, with the share of its blocks that mkfs.ext4 keeps for the superuser
// (-m). Unmounted (lazily) and detached when it goes, whatever the test's end. Needs
// root, /dev/loop-control, losetup and mkfs.ext4; start() says why not otherwise.
class Ext4Volume {
public:
    static std::unique_ptr<Ext4Volume> start(const QString& image, const QString& mountPoint, int sizeMiB,
                                             int reservedPercent, QString* whyNot);
    ~Ext4Volume();
    Ext4Volume(const Ext4Volume&) = delete;
    Ext4Volume& operator=(const Ext4Volume&) = delete;

    const QString& mountPoint() const { return mountPoint_; }

private:
    Ext4Volume(QString device, QString mountPoint);
    QString device_;
    QString mountPoint_;
    bool mounted_ = false;
};

} // namespace qb::test
