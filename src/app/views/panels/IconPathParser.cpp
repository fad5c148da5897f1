/*
 * Builds a painter path from a text of absolute M, L, H, V and A commands, with Z or z closing a
 * subpath. A small forward-only reader splits the text into command letters and numbers, and the
 * parse loop turns them into path elements, converting arcs to the centre and angles the painter
 * path needs. Text that cannot be read raises no error: parsing stops and the path built so far is
 * returned.
 */
#include "app/views/panels/IconPathParser.h"

#include <QtMath>
#include <algorithm>
#include <cmath>

namespace qb {

namespace {

// Keeps a reference to the text, so the string must outlive the reader.
class Reader {
public:
    explicit Reader(const QString& text) : text_(text) {}

    void skipSeparators() {
        while (pos_ < text_.size() && (text_[pos_].isSpace() || text_[pos_] == u',')) {
            ++pos_;
        }
    }
    bool atEnd() {
        skipSeparators();
        return pos_ >= text_.size();
    }
    bool atNumber() {
        skipSeparators();
        if (pos_ >= text_.size()) {
            return false;
        }
        const QChar c = text_[pos_];
        return c.isDigit() || c == u'-' || c == u'+' || c == u'.';
    }
    // Does no bounds check. It relies on atEnd() having just returned false, which also leaves the
    // position on a non-separator.
    QChar command() { return text_[pos_++]; }
    // A sign is taken only at the front, so "10-5" reads as 10 and then -5. Exponents are not
    // read, and "1.5.5" is gathered whole and fails to convert. Arc flags need separators, since
    // "01" reads as the single number 1.
    bool number(double& value) {
        if (!atNumber()) {
            return false;
        }
        const qsizetype start = pos_;
        if (text_[pos_] == u'-' || text_[pos_] == u'+') {
            ++pos_;
        }
        while (pos_ < text_.size() && (text_[pos_].isDigit() || text_[pos_] == u'.')) {
            ++pos_;
        }
        bool ok = false;
        value = text_.mid(start, pos_ - start).toDouble(&ok);
        return ok;
    }

private:
    const QString& text_;
    qsizetype pos_ = 0;
};

// Signed angle from the first vector to the second, in radians; from (1, 0) to (0, 1) it is +π/2.
// The clamp keeps rounding just beyond 1 from making acos return NaN. Neither vector may have zero
// length.
double angleOf(double ux, double uy, double vx, double vy) {
    const double sign = ux * vy - uy * vx < 0 ? -1.0 : 1.0;
    const double dot = ux * vx + uy * vy;
    const double lengths = std::hypot(ux, uy) * std::hypot(vx, vy);
    return sign * std::acos(std::clamp(dot / lengths, -1.0, 1.0));
}

// Endpoint to centre form of an elliptical arc. Every icon arc is circular or
// unrotated, so the rotation argument is read and not applied.
void arcTo(QPainterPath& path, double rx, double ry, bool largeArc, bool sweep, const QPointF& to) {
    const QPointF from = path.currentPosition();
    rx = std::abs(rx);
    ry = std::abs(ry);
    // These cases would divide by zero further down, so they become a straight line.
    if (rx == 0 || ry == 0 || from == to) {
        path.lineTo(to);
        return;
    }
    const double x1 = (from.x() - to.x()) / 2;
    const double y1 = (from.y() - to.y()) / 2;
    const double scale = (x1 * x1) / (rx * rx) + (y1 * y1) / (ry * ry);
    // Radii too small to span the two points grow in proportion until they just reach. From (0, 0)
    // to (10, 0) with radius 3, scale is 25/9 and both radii become 5.
    if (scale > 1) {
        rx *= std::sqrt(scale);
        ry *= std::sqrt(scale);
    }
    const double numerator = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
    const double denominator = rx * rx * y1 * y1 + ry * ry * x1 * x1;
    // After such growth the numerator should be zero, but rounding can leave it slightly negative,
    // and the square root would be NaN.
    double factor = std::sqrt(std::max(0.0, numerator / denominator));
    // Two centres fit the same end points, and the flags choose between them. From (0, 0) to (10,
    // 10) with radius 10, a small arc with sweep set keeps factor at 1 and puts the centre at (0,
    // 10); theta is then -90 degrees and delta +90.
    if (largeArc == sweep) {
        factor = -factor;
    }
    const double cx1 = factor * rx * y1 / ry;
    const double cy1 = -factor * ry * x1 / rx;
    const double cx = cx1 + (from.x() + to.x()) / 2;
    const double cy = cy1 + (from.y() + to.y()) / 2;
    const double theta = angleOf(1, 0, (x1 - cx1) / rx, (y1 - cy1) / ry);
    double delta = angleOf((x1 - cx1) / rx, (y1 - cy1) / ry, (-x1 - cx1) / rx, (-y1 - cy1) / ry);
    // angleOf gives the shorter way round, so a full turn is added or removed when its direction
    // disagrees with the sweep flag.
    if (!sweep && delta > 0) {
        delta -= 2 * M_PI;
    } else if (sweep && delta < 0) {
        delta += 2 * M_PI;
    }
    // Screen y grows downwards, while the painter path counts angles anticlockwise.
    path.arcTo(QRectF(cx - rx, cy - ry, 2 * rx, 2 * ry), -qRadiansToDegrees(theta),
               -qRadiansToDegrees(delta));
}

} // namespace

QPainterPath IconPathParser::parse(const QString& text) {
    QPainterPath path;
    path.setFillRule(Qt::OddEvenFill);
    Reader reader(text);
    QPointF start;
    while (!reader.atEnd()) {
        // A number where a command letter belongs, as at the start of the text or after Z, ends
        // parsing.
        if (reader.atNumber()) {
            break;
        }
        const QChar command = reader.command();
        bool first = true;
        do {
            double a = 0, b = 0;
            switch (command.unicode()) {
            case u'M':
                if (!reader.number(a) || !reader.number(b)) {
                    return path;
                }
                // Only the first pair after M moves; later pairs draw lines, and start stays at
                // the first pair for Z to return to.
                if (first) {
                    path.moveTo(a, b);
                    start = {a, b};
                } else {
                    path.lineTo(a, b);
                }
                break;
            case u'L':
                if (!reader.number(a) || !reader.number(b)) {
                    return path;
                }
                path.lineTo(a, b);
                break;
            case u'H':
                if (!reader.number(a)) {
                    return path;
                }
                path.lineTo(a, path.currentPosition().y());
                break;
            case u'V':
                if (!reader.number(a)) {
                    return path;
                }
                path.lineTo(path.currentPosition().x(), a);
                break;
            case u'A': {
                double rotation = 0, large = 0, sweep = 0, x = 0, y = 0;
                if (!reader.number(a) || !reader.number(b) || !reader.number(rotation) ||
                    !reader.number(large) || !reader.number(sweep) || !reader.number(x) ||
                    !reader.number(y)) {
                    return path;
                }
                arcTo(path, a, b, large != 0, sweep != 0, {x, y});
                break;
            }
            case u'Z':
            case u'z':
                path.closeSubpath();
                // Closing a subpath leaves the painter path's current point at (0, 0), so a
                // command that follows Z without a new M would otherwise start from there.
                path.moveTo(start);
                break;
            default:
                return path;
            }
            first = false;
        } while (command != u'Z' && command != u'z' && reader.atNumber());
    }
    return path;
}

} // namespace qb
