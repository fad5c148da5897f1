#pragma once

class QPainter;

namespace qb {

class TextView;

// Draws behind the text of the lines in view: on the background layer (under the
// selection) or the selection layer (over the selection, under the text).
class IBackgroundRenderer {
public:
    enum class Layer { Background, Selection };
    virtual ~IBackgroundRenderer() = default;
    virtual Layer layer() const { return Layer::Background; }
    virtual void draw(TextView& textView, QPainter& painter) = 0;
};

} // namespace qb
