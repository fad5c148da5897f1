// The image tools of the editor: output size, crop, magic wand, zoom, the preview with
// its overlays and the image half of the save request.

#include "app/viewmodels/EditViewModel.h"

#include "app/imaging/ImageTransparency.h"
#include "core/Exception.h"
#include "core/documents/ImageFormats.h"
#include "core/loc/Loc.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qb {

namespace {

QString loc(const char* key, const LocArgs& args = {}) {
    return Loc::tr(QString::fromLatin1(key), args);
}

// Halves go to the even neighbour.
qint64 roundHalfEven(double value) {
    // This relies on the default floating-point rounding mode: 2.5 becomes 2 and 3.5 becomes 4,
    // where std::round would give 3 and 4.
    return static_cast<qint64>(std::nearbyint(value));
}

// An empty field counts as 1. The clamp works on 64 bits before the cast, so a huge typed number
// ends at maximumOutputSide instead of wrapping into a negative int.
int clampDimension(std::optional<qint64> value) {
    return static_cast<int>(std::clamp<qint64>(value.value_or(1), 1, EditViewModel::maximumOutputSide));
}

// The fallback stands in only for an empty field; a value that is present is just clamped. The
// upper bound is the int range and not the picture, so callers that need a crop inside the image
// must limit it themselves, as applyCrop does.
int atLeast(std::optional<qint64> value, qint64 fallback, qint64 minimum) {
    return static_cast<int>(
        std::clamp<qint64>(value.value_or(fallback), minimum, std::numeric_limits<int>::max()));
}

} // namespace

int EditViewModel::outputWidth() const {
    return clampDimension(imageWidthValue_);
}
int EditViewModel::outputHeight() const {
    return clampDimension(imageHeightValue_);
}
int EditViewModel::cropX() const {
    return atLeast(cropXValue_, 0, 0);
}
int EditViewModel::cropY() const {
    return atLeast(cropYValue_, 0, 0);
}
int EditViewModel::cropWidth() const {
    return atLeast(cropWidthValue_, 1, 1);
}
int EditViewModel::cropHeight() const {
    return atLeast(cropHeightValue_, 1, 1);
}
int EditViewModel::wandTolerance() const {
    return static_cast<int>(std::clamp<qint64>(wandToleranceValue_.value_or(defaultWandTolerance), 0, 255));
}

// The user's choice comes first, then the format the file was loaded with, then PNG, so the result
// is never empty. It feeds the target info line, the alpha check and the encoder, which therefore
// agree.
QString EditViewModel::selectedImageFormat() const {
    if (!selectedFormat_.isEmpty())
        return selectedFormat_;
    if (!content_.imageFormat.isEmpty())
        return content_.imageFormat.toUpper();
    return QStringLiteral("PNG");
}

// The comparison is on exact text after trimming: a different spelling of the same location counts
// as elsewhere, while an empty path does not.
bool EditViewModel::savesElsewhere() const {
    const QString path = outputPath_.trimmed();
    return isImageVisible() && !path.isEmpty() && path != entry_.path;
}

// --- fields ------------------------------------------------------------------------------

void EditViewModel::setImageWidthValue(std::optional<qint64> value) {
    if (imageWidthValue_ == value)
        return;
    imageWidthValue_ = value;
    notify("ImageWidthValue");
    if (suppress_ || !isImageVisible())
        return;
    if (keepAspect_ && image_->width() >= 1) {
        // The ratio comes from the working image and the clamped width, not the raw field. For a
        // 4000 x 3000 picture, a width of 1000 gives 1000 * 3000 / 4000 = 750. Starting from a
        // double keeps the product from overflowing int, and qMax keeps very flat pictures at
        // least one pixel high.
        const qint64 height =
            qMax<qint64>(1, roundHalfEven(double(outputWidth()) * image_->height() / image_->width()));
        // Without suppression the height setter would derive the width again and overwrite what
        // was typed. On a 1000 x 3 picture, width 500 gives height 1.5, rounded to 2, and that
        // would turn the width into 667.
        withSuppressedChanges([&] { setImageHeightValue(height); });
    }
    // The partner field was set quietly, so one redraw and one modified mark cover both changes.
    updateImagePreview();
    markModified();
}

void EditViewModel::setImageHeightValue(std::optional<qint64> value) {
    if (imageHeightValue_ == value)
        return;
    imageHeightValue_ = value;
    notify("ImageHeightValue");
    if (suppress_ || !isImageVisible())
        return;
    if (keepAspect_ && image_->height() >= 1) {
        // The mirror of the width setter: here the height leads, and the width follows under
        // suppression.
        const qint64 width =
            qMax<qint64>(1, roundHalfEven(double(outputHeight()) * image_->width() / image_->height()));
        withSuppressedChanges([&] { setImageWidthValue(width); });
    }
    updateImagePreview();
    markModified();
}

// Switching this on leaves the current sizes alone; the ratio is applied at the next edit of width
// or height.
void EditViewModel::setKeepAspect(bool value) {
    if (keepAspect_ == value)
        return;
    keepAspect_ = value;
    notify("KeepAspect");
}

void EditViewModel::setCropXValue(std::optional<qint64> value) {
    if (cropXValue_ == value)
        return;
    cropXValue_ = value;
    notify("CropXValue");
    if (suppress_ || !isImageVisible())
        return;
    // The widest crop is what remains to the right of x: on an 800 pixel wide picture, x = 300
    // leaves 500. An x at or past the right edge still leaves 1, so the maximum never falls below
    // the smallest valid width.
    cropWidthMaximum_ = qMax<qint64>(1, image_->width() - cropX());
    notify("CropWidthMaximum");
    // A width that no longer fits is pulled in, for example from 800 to 500, while an empty field
    // stays empty. Suppression leaves the redraw to the single call below.
    if (cropWidthValue_ && *cropWidthValue_ > cropWidthMaximum_)
        withSuppressedChanges([this] { setCropWidthValue(cropWidthMaximum_); });
    // Crop fields only move the frame drawn over the picture, so they do not mark the model as
    // modified; applyCrop does that.
    updateImagePreview();
}

void EditViewModel::setCropYValue(std::optional<qint64> value) {
    if (cropYValue_ == value)
        return;
    cropYValue_ = value;
    notify("CropYValue");
    if (suppress_ || !isImageVisible())
        return;
    // The same rule as for x, applied to the rows below y.
    cropHeightMaximum_ = qMax<qint64>(1, image_->height() - cropY());
    notify("CropHeightMaximum");
    if (cropHeightValue_ && *cropHeightValue_ > cropHeightMaximum_)
        withSuppressedChanges([this] { setCropHeightValue(cropHeightMaximum_); });
    updateImagePreview();
}

void EditViewModel::setCropWidthValue(std::optional<qint64> value) {
    if (cropWidthValue_ == value)
        return;
    cropWidthValue_ = value;
    notify("CropWidthValue");
    if (!suppress_ && isImageVisible())
        updateImagePreview();
}

void EditViewModel::setCropHeightValue(std::optional<qint64> value) {
    if (cropHeightValue_ == value)
        return;
    cropHeightValue_ = value;
    notify("CropHeightValue");
    if (!suppress_ && isImageVisible())
        updateImagePreview();
}

// The tolerance is read at the next click on the picture, so an existing selection stays as it is
// and nothing is redrawn.
void EditViewModel::setWandToleranceValue(std::optional<qint64> value) {
    if (wandToleranceValue_ == value)
        return;
    wandToleranceValue_ = value;
    notify("WandToleranceValue");
}

void EditViewModel::setSelectedFormat(const QString& value) {
    if (selectedFormat_ == value)
        return;
    selectedFormat_ = value;
    notify("SelectedFormat");
    if (suppress_ || !isImageVisible())
        return;
    // The path follows the format. If the path field was blank, the edited file's path is the
    // starting point, so choosing a format also fills the field.
    const QString trimmed = outputPath_.trimmed();
    setOutputPathSilently(ImageFormats::pathWithExtension(trimmed.isEmpty() ? entry_.path : trimmed, value));
    updateImagePreview();
    markModified();
}

// The value is still stored and announced, but the path change, the redraw and the modified mark
// are skipped. Callers that need those do them themselves.
void EditViewModel::setSelectedFormatSilently(const QString& value) {
    withSuppressedChanges([&] { setSelectedFormat(value); });
}

// A new path alone neither redraws the picture nor marks it modified; it is read when the save
// request is built.
void EditViewModel::setOutputPath(const QString& value) {
    if (outputPath_ == value)
        return;
    outputPath_ = value;
    notify("OutputPath");
}

void EditViewModel::setOutputPathSilently(const QString& value) {
    withSuppressedChanges([&] { setOutputPath(value); });
}

void EditViewModel::setSelectionActionsEnabled(bool value) {
    if (selectionActionsEnabled_ == value)
        return;
    selectionActionsEnabled_ = value;
    notify("SelectionActionsEnabled");
}

void EditViewModel::setSelectionText(const QString& value) {
    if (selectionText_ == value)
        return;
    selectionText_ = value;
    notify("SelectionText");
}

void EditViewModel::setZoom(double value) {
    if (!image_)
        return;
    // The display limit is applied last, so it wins over the fixed zoom range, even over the
    // minimum.
    zoom_ = qMin(qBound(minimumZoom, value, maximumZoom), zoomLimit());
    updateImagePreview();
}

// --- preparing the controls ----------------------------------------------------------------

void EditViewModel::setOutputSizeFields(int width, int height) {
    // Both sides are set as given. Unsuppressed, setting the width would first derive a height
    // from the aspect ratio, and each setter would redraw and mark the model modified.
    withSuppressedChanges([&] {
        setImageWidthValue(width);
        setImageHeightValue(height);
    });
}

void EditViewModel::resetCropControls() {
    // Without an image the controls fall back to a 1 x 1 picture, which keeps all the ranges
    // valid.
    const int width = qMax(1, image_ ? image_->width() : 1);
    const int height = qMax(1, image_ ? image_->height() : 1);
    // The last valid start is one less than the side, so at least one pixel is left to crop: 800
    // columns allow x from 0 to 799 and a width up to 800.
    cropXMaximum_ = width - 1;
    cropYMaximum_ = height - 1;
    cropWidthMaximum_ = width;
    cropHeightMaximum_ = height;
    // The limits are announced before the values, so listeners have the new ranges when the new
    // values arrive.
    for (const char* name : {"CropXMaximum", "CropYMaximum", "CropWidthMaximum", "CropHeightMaximum"})
        notify(name);
    // Suppression keeps the x and y setters from recomputing the maxima just set, and avoids a
    // redraw per field.
    withSuppressedChanges([&] {
        setCropXValue(0);
        setCropYValue(0);
        setCropWidthValue(width);
        setCropHeightValue(height);
    });
}

// Needs an image and a filled formats_ list. The format is set before the path, because the path
// takes its extension from selectedFormat_. The field setters all run quietly, so filling the
// controls does not count as an edit.
void EditViewModel::prepareImageControls() {
    setOutputSizeFields(image_->width(), image_->height());
    resetCropControls();
    const QString wanted = content_.imageFormat.toUpper();
    // A format that is not on offer is replaced by the first one listed. With an empty list
    // value(0) gives an empty string, and selectedImageFormat falls back on its own.
    setSelectedFormatSilently(formats_.contains(wanted) ? wanted : formats_.value(0));
    setOutputPathSilently(ImageFormats::pathWithExtension(entry_.path, selectedFormat_));
    updateInfoText();
    dropSelection();
    updateSelectionLabel();
    updateImagePreview();
}

// --- zoom and preview ------------------------------------------------------------------------

double EditViewModel::zoomLimit() const {
    return zoomLimitFor(outputWidth(), outputHeight());
}

void EditViewModel::applyZoomStep() {
    updateImagePreview();
}

// Every change that affects the picture ends here. The working image is only read: each stage
// makes a new document and the previous one is disposed at once, so few bitmaps are alive
// together.
void EditViewModel::updateImagePreview() {
    if (!image_ || disposed_)
        return;
    const int width = outputWidth();
    const int height = outputHeight();
    // A larger output size can leave the factor above what may be shown.
    zoom_ = qMin(zoom_, zoomLimit());
    // The cast drops the fraction, so 1001 pixels at zoom 0.5 show as 500; qMax keeps a tiny
    // picture at one pixel.
    const int shownWidth = qMax(1, static_cast<int>(width * zoom_));
    const int shownHeight = qMax(1, static_cast<int>(height * zoom_));
    // Drawn at the displayed size straight away: the overlays map image pixels to
    // whatever size they are drawn on, and no full-size intermediate is made.
    ImageDocument scaled = image_->scaled(shownWidth, shownHeight);
    // The mask is in working-image coordinates, so the image's own size goes with it to be mapped
    // onto the scaled bitmap.
    if (magicSelection_ && selectedCount_ > 0) {
        ImageDocument tinted =
            scaled.withSelectionOverlay(*magicSelection_, image_->width(), image_->height());
        scaled.dispose();
        scaled = std::move(tinted);
    }
    ImageDocument framed = scaled.withCropOverlay(cropX(), cropY(), cropWidth(), cropHeight(),
                                                  image_->width(), image_->height());
    scaled.dispose();
    // The checkerboard depends on the working image's alpha, not on the chosen format. The bitmap
    // must be taken before framed is disposed.
    QImage shown = image_->hasAlpha() ? ImageTransparency::onCheckerboard(framed.bitmap()) : framed.bitmap();
    framed.dispose();
    setDisplayedBitmap(std::move(shown));
    updateZoomText();
    // The text gives the size that will be saved, not the zoomed size on screen.
    setTargetInfoText(
        loc("dialog.edit.image_target_info", {{QStringLiteral("format"), selectedImageFormat()},
                                              {QStringLiteral("width"), QString::number(width)},
                                              {QStringLiteral("height"), QString::number(height)}}));
}

// --- magic wand ---------------------------------------------------------------------------------

void EditViewModel::onImageClicked(double x, double y) {
    if (!image_ || displayedBitmap_.isNull() || displayedBitmap_.width() < 1 || displayedBitmap_.height() < 1)
        return;
    const int imageWidth = image_->width();
    const int imageHeight = image_->height();
    // The displayed bitmap already includes both the output size and the zoom, so one ratio undoes
    // both. With an 800 pixel wide image shown at 400, a click at 100.6 maps to 201.2 and so to
    // column 201; a click at the very edge, 400, maps to 800 and is held at 799.
    const auto pixel = [](double position, int imageSide, int shownSide) {
        const double mapped = position * imageSide / qMax(1, shownSide);
        return static_cast<int>(qBound(0.0, std::trunc(mapped), double(imageSide - 1)));
    };
    selectMagicWandArea(pixel(x, imageWidth, displayedBitmap_.width()),
                        pixel(y, imageHeight, displayedBitmap_.height()));
}

void EditViewModel::selectMagicWandArea(int x, int y) {
    int count = 0;
    std::optional<SelectionMask> mask = image_->selectMagicWand(x, y, wandTolerance(), count);
    // With no mask returned, the earlier selection stays. Otherwise the new one replaces it;
    // selections do not add up.
    if (!mask)
        return;
    magicSelection_ = std::move(mask);
    selectedCount_ = count;
    updateSelectionLabel();
    updateImagePreview();
}

// Mask and count are cleared together because other methods test both. The label and the picture
// are left to the caller.
void EditViewModel::dropSelection() {
    magicSelection_.reset();
    selectedCount_ = 0;
}

void EditViewModel::updateSelectionLabel() {
    if (selectedCount_ < 1) {
        setSelectionText(loc("dialog.edit.magic_selection_empty"));
        setSelectionActionsEnabled(false);
    } else {
        setSelectionText(loc("dialog.edit.magic_selection_count",
                             {{QStringLiteral("count"), QString::number(selectedCount_)}}));
        setSelectionActionsEnabled(true);
    }
}

void EditViewModel::clearSelection() {
    dropSelection();
    updateSelectionLabel();
    updateImagePreview();
}

// The old image is disposed here, so the next one must be complete before the call. A selection
// made on the old image is not cleared; callers drop it themselves.
void EditViewModel::replaceImage(ImageDocument next) {
    if (image_)
        image_->dispose();
    image_ = std::move(next);
}

void EditViewModel::removeSelectedBackground() {
    if (!image_)
        return;
    if (!magicSelection_ || selectedCount_ < 1) {
        setErrorText(loc("error.edit_no_magic_selection_text"));
        return;
    }
    replaceImage(image_->withTransparentPixels(*magicSelection_));
    dropSelection();
    updateSelectionLabel();
    // A format without alpha would lose the pixels just made transparent, so the target moves to
    // PNG when that is on offer. The quiet format setter leaves the path alone, which is why its
    // extension is changed here too.
    if (!ImageFormats::keepsAlpha(selectedImageFormat()) && formats_.contains(QStringLiteral("PNG"))) {
        setSelectedFormatSilently(QStringLiteral("PNG"));
        const QString trimmed = outputPath_.trimmed();
        setOutputPathSilently(ImageFormats::pathWithExtension(trimmed.isEmpty() ? entry_.path : trimmed,
                                                              QStringLiteral("PNG")));
    }
    setErrorText(QString());
    updateImagePreview();
    markModified();
}

void EditViewModel::applyCrop() {
    if (!image_)
        return;
    const int width = image_->width();
    const int height = image_->height();
    // The fields may point outside the picture. On an 800 pixel wide image, x = 900 becomes 799
    // and the width is then cut to 1, so the rectangle always lies inside.
    const int x = qBound(0, cropX(), qMax(0, width - 1));
    const int y = qBound(0, cropY(), qMax(0, height - 1));
    const int cropW = qMin(cropWidth(), width - x);
    const int cropH = qMin(cropHeight(), height - y);
    try {
        // The crop is made into a local first; if it throws, the working image, the fields and the
        // selection are still untouched.
        ImageDocument cropped = image_->crop(x, y, cropW, cropH);
        replaceImage(std::move(cropped));
        // The output size restarts from the cropped picture, so a resize entered earlier is
        // dropped. The crop fields and the selection are reset as well, as they referred to the
        // old pixels.
        setOutputSizeFields(image_->width(), image_->height());
        resetCropControls();
        dropSelection();
        updateSelectionLabel();
        setErrorText(QString());
        updateImagePreview();
        markModified();
    } catch (const InvalidOperationException&) {
        setErrorText(loc("error.edit_crop_failed_text"));
    } catch (const ArgumentException&) {
        setErrorText(loc("error.edit_crop_failed_text"));
    }
}

// A missing image is a caller's mistake and throws. Problems the user can correct set the error
// text and return nullopt.
std::optional<FileEditSaveRequest> EditViewModel::buildImageSaveRequest() {
    if (!image_)
        throw InvalidOperationException(QStringLiteral("Brak obrazu."));
    const QString path = outputPath_.trimmed();
    if (path.isEmpty()) {
        setErrorText(loc("error.edit_missing_path_text"));
        Q_EMIT pathFocusRequested();
        return std::nullopt;
    }
    const QString format = selectedImageFormat();
    // The output is scaled from the working image, not from the displayed bitmap, so neither the
    // zoom nor the overlays reach the file.
    ImageDocument output = image_->scaled(outputWidth(), outputHeight());
    std::optional<QByteArray> encoded = output.encode(format);
    output.dispose();
    if (!encoded) {
        setErrorText(loc("error.edit_image_format_text", {{QStringLiteral("format"), format}}));
        return std::nullopt;
    }
    return FileEditSaveRequest{path, std::move(*encoded), nullptr, {}, {}};
}

} // namespace qb
