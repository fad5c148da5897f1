#pragma once

#include "app/views/editor/VisualLineContext.h"

namespace qb {

// Changes the finished elements of a visual line (their styles) before it is laid out.
class IVisualLineTransformer {
public:
    virtual ~IVisualLineTransformer() = default;
    virtual void transform(const VisualLineContext& context) = 0;
};

} // namespace qb
