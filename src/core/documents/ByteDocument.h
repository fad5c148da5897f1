#pragma once

#include "core/documents/ByteRun.h"
#include "core/documents/DocumentChange.h"
#include "core/documents/DocumentSnapshot.h"
#include "core/documents/IByteSource.h"
#include "core/documents/PageCache.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <memory>
#include <optional>
#include <vector>

namespace qb {

// The editable content of one file of any size. The file's bytes stay where they are,
// behind a byte source and its page cache; the content is a piece table over that source
// and over arrays of inserted bytes. Every change is one replace (remove a range, insert
// at its start) that makes a new immutable snapshot, which workers may read while
// editing goes on. Undo records hold pieces, never bytes, and consecutive typing or
// deleting merges into one step.
//
// Costs: edits never copy original bytes; short typed insertions share 16 KiB chunks,
// longer ones get one exact-size array; a replace copies the piece list once. Used from
// one thread at a time; changed is emitted there, dataLoaded on the pool thread that
// loaded pages (listeners bring it to their own thread and must not block on it).
class ByteDocument : public QObject {
    Q_OBJECT

public:
    static constexpr qint64 ChunkSize = 16384;
    // Typed insertions up to this size go into the shared chunk.
    static constexpr qint64 ChunkedInsertLimit = 64;

    // One undo step: at offset the removed pieces were replaced by the inserted ones
    // (as they stand in the snapshot after the edit).
    struct EditRecord {
        qint64 offset = 0;
        std::vector<Piece> removed;
        std::vector<Piece> inserted;
        EditGroup group = EditGroup::None;
        qint64 stateBefore = 0;
        qint64 stateAfter = 0;
        bool operator==(const EditRecord&) const = default;
    };

    // Takes ownership of source (disposed with the document) and builds a cache of
    // cachePages pages (at least 4) over it. A missing source raises ArgumentNullException.
    ByteDocument(std::shared_ptr<IByteSource> source, int cachePages, QObject* parent = nullptr);
    ~ByteDocument() override;

    std::shared_ptr<const DocumentSnapshot> snapshot() const { return snapshot_; }
    const std::shared_ptr<IByteSource>& source() const { return source_; }
    qint64 state() const { return state_; }
    qint64 savedState() const { return savedState_; }
    // Whether the next edit may merge into the top undo step; clear it to begin a new one.
    bool groupOpen() const { return groupOpen_; }
    void setGroupOpen(bool open) { groupOpen_ = open; }
    bool isModified() const { return state_ != savedState_; }
    void markSaved() { savedState_ = state_; }

    // Replaces length bytes at offset (both clamped to the content) by bytes. Nothing
    // happens, and (offset, 0, 0) is returned, when there is nothing to remove or insert.
    DocumentChange replace(qint64 offset, qint64 length, QByteArrayView bytes, EditGroup group);
    // Nothing when there is no step to undo (redo).
    std::optional<DocumentChange> undo();
    std::optional<DocumentChange> redo();
    // Makes source the original of the whole content, as after a save: history cleared,
    // the state saved. The previous source is not disposed. A missing source raises
    // ArgumentNullException.
    void rebase(std::shared_ptr<IByteSource> source);
    // Swaps the original for a source with the same bytes at the same offsets, keeping
    // pieces, history and state; no event. A missing source raises ArgumentNullException.
    void replaceSource(std::shared_ptr<IByteSource> source);
    // The whole content, read straight from the source. Raises OverflowException above
    // 2^31 - 1 bytes and FileSystemException when the source delivers less than its
    // length (a file shortened by another program).
    QByteArray toArray() const;
    // The same for the content of one snapshot, on any thread.
    static QByteArray arrayOf(const DocumentSnapshot& snapshot);
    // Closes the source; snapshots can no longer read original bytes of a file source.
    void dispose();

Q_SIGNALS:
    void changed(const qb::DocumentChange& change);
    void dataLoaded();

private:
    struct LoadRelay;

    void installSource(std::shared_ptr<IByteSource> source);
    Piece storeInserted(QByteArrayView bytes, EditGroup group);
    std::vector<Piece> applyReplacement(qint64 offset, qint64 removedLength,
                                        const std::vector<Piece>& inserted);
    void record(qint64 offset, qint64 removedLength, qint64 insertedLength, std::vector<Piece> removed,
                EditGroup group);
    qint64 nextId() { return counter_++; }

    std::shared_ptr<IByteSource> source_;
    std::shared_ptr<PageCache> cache_;
    std::shared_ptr<LoadRelay> relay_;
    std::shared_ptr<const DocumentSnapshot> snapshot_;
    std::vector<EditRecord> undo_;
    std::vector<EditRecord> redo_;
    std::shared_ptr<char[]> chunk_;
    qint64 chunkUsed_ = 0;
    qint64 counter_ = 1;
    qint64 state_ = 0;
    qint64 savedState_ = 0;
    bool groupOpen_ = false;
    const int cachePages_;
};

} // namespace qb
