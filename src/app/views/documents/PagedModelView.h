#pragma once

#include "app/views/documents/DrawnDocumentView.h"

#include <QPointer>

namespace qb {

// The frame a drawn document view keeps around its paged model, the same for the text
// and the hex view: the model itself, its replacement (the old one unhooked without a
// word, the new one fitted to the view's size and asked for its pages at once), the
// fitting again on every resize, and copy and paste through the view's clipboard hooks.
// Nothing happens without a model. Model is a QObject with the signals changed() and
// dataArrived(), prefetchAsync() and the clipboard calls copyText(), cutText() and
// paste(). The view says only how the model is fitted to its size.
template <typename Model> class PagedModelView : public DrawnDocumentView {
public:
    ~PagedModelView() override {
        // Unhooked without a word: the host that listens may be half destroyed by now.
        unhookModel(model_);
    }

    Model* model() const { return model_; }
    // The view unhooks from the old model; set none before a model or its document goes.
    void setModel(Model* model) {
        if (!replaceModel(model_, model))
            return;
        modelReplaced();
        if (model_) {
            fitModel();
            (void)model_->prefetchAsync();
        }
        update();
        Q_EMIT scrollStateChanged();
    }

    void copy(bool cut) {
        if (model_)
            copyFrom(*model_, cut);
    }
    void paste() {
        if (model_)
            pasteInto(*model_);
    }

protected:
    explicit PagedModelView(QWidget* parent) : DrawnDocumentView(parent) {}

    // Tells the model, which is there, what the view's size holds now.
    virtual void fitModel() = 0;
    // The model has just been replaced, also by none; the new one is fitted after this.
    virtual void modelReplaced() {}

    QPointer<Model> model_;

private:
    bool hasModel() const final { return model_ != nullptr; }
    void viewportResized() final {
        if (model_)
            fitModel();
    }
};

} // namespace qb
