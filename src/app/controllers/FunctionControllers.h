#pragma once

#include <memory>

namespace qb {

class AudioExtractionController;
class BurnDiscController;
class CompareController;
class CompressController;
class DiscTemplatesController;
class EntryStatisticsController;
class IBurnDiscDialogs;
class ICompareDialogs;
class ICompressDialogs;
class IDiscTemplateDialogs;
class IEntryStatisticsDialogs;
class IMediaDialogs;
class IgnoreFilesController;
class MediaRunner;
class VideoConversionController;

// The dialogs of the Functions flows as a window hands them over: one object per flow,
// one for the two media flows. Kept as long as the controllers made with them.
struct FunctionDialogs {
    std::shared_ptr<ICompressDialogs> compress;
    std::shared_ptr<ICompareDialogs> compare;
    std::shared_ptr<IEntryStatisticsDialogs> entryStatistics;
    std::shared_ptr<IMediaDialogs> media;
    std::shared_ptr<IBurnDiscDialogs> burnDisc;
    std::shared_ptr<IDiscTemplateDialogs> discTemplates;

    bool isComplete() const {
        return compress && compare && entryStatistics && media && burnDisc && discTemplates;
    }
};

// The controllers of the Functions flows of one window; all null before they are
// attached. The media runner is the part the two media controllers share.
struct FunctionControllers {
    CompressController* compress = nullptr;
    CompareController* compare = nullptr;
    EntryStatisticsController* entryStatistics = nullptr;
    IgnoreFilesController* ignoreFiles = nullptr;
    MediaRunner* media = nullptr;
    VideoConversionController* videoConversion = nullptr;
    AudioExtractionController* audioExtraction = nullptr;
    BurnDiscController* burnDisc = nullptr;
    DiscTemplatesController* discTemplates = nullptr;
};

} // namespace qb
