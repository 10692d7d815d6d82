// Reading other toolkits' calibrations and fitting the library's model:
// ideal = K [x y 1], observed = centre + (ideal - centre)(1 - p |ideal - centre|^2)
// (scale 1), fitted by Levenberg-Marquardt to where the calibration sees
// the same rays, over a grid covering the whole image.
#include "import.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

namespace {

// Turns a calibration file into a PinholeCamera, and a PinholeCamera into the library's parameter
// record. readPinholeCamera loads the text, picks a layout by the words found in it and lets that
// layout's reader fill the fields by plain text search, not by a full YAML or XML parser.
// fitCameraParam then uses unproject to turn a grid of pixels into rays, and adjusts seven
// parameters until libraryProject puts those rays close to the same pixels. Errors travel as
// strings worded to complete the caller's message, and an empty string means success.
std::string readFile(const char *path, bool *ok)
{
    // Binary mode keeps line ends as stored, which is why the line readers below drop a '\r'
    // themselves.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    *ok = static_cast<bool>(in) || in.eof();
    return s.str();
}

// The numbers of the text from `from` on, up to `end` (or its end).
std::vector<double> numbersIn(const std::string &text, size_t from, size_t end)
{
    std::vector<double> out;
    // Clamping lets callers pass npos when a closing mark is missing: the scan then runs to the
    // end of the text.
    const char *p = text.c_str() + from, *stop = text.c_str() + std::min(end, text.size());
    while (p < stop) {
        // A sign or point counts only when a digit or point follows, so a lone dash is skipped. "[
        // 1.5, -2e-1 ]" gives 1.5 and -0.2.
        if (std::isdigit((unsigned char)*p) || ((*p == '-' || *p == '+' || *p == '.') && p + 1 < stop &&
                                                 (std::isdigit((unsigned char)p[1]) || p[1] == '.'))) {
            char *after;
            const double v = std::strtod(p, &after);
            if (after > p) {
                out.push_back(v);
                p = after;
                continue;
            }
        }
        // Also reached when strtod took nothing, as at "..", so the scan moves on in every case.
        p++;
    }
    return out;
}

// "key: value" on a line of its own (YAML), the first one after `from`:
// 1 read, 0 no such key, -1 the key with a value that is not a number
// (in *bad).
int yamlField(const std::string &text, const std::string &key, double *value, size_t from, std::string *bad)
{
    // Goes through the hits until one has a line start or a blank before it. Searching "width:"
    // thus passes over "image_width:", where an underscore comes first.
    for (size_t at = text.find(key + ":", from); at != std::string::npos; at = text.find(key + ":", at + 1)) {
        const bool lineStart = at == 0 || text[at - 1] == '\n' || text[at - 1] == ' ' || text[at - 1] == '\t';
        if (!lineStart) continue;
        const size_t eol = std::min(text.find('\n', at), text.size());
        std::string raw = text.substr(at + key.size() + 1, eol - (at + key.size() + 1));
        // For a value of blanks only, the search gives npos and everything is erased; the next
        // line copes with an empty string because npos + 1 is 0.
        raw.erase(0, raw.find_first_not_of(" \t"));
        raw.erase(raw.find_last_not_of(" \t\r") + 1);
        char *end = nullptr;
        const double v = std::strtod(raw.c_str(), &end);
        // The whole rest of the line must be one finite number, so "640 px" is refused rather than
        // read as 640. *value is written only on success, and optional fields keep their defaults
        // that way.
        if (raw.empty() || end == raw.c_str() || *end != '\0' || !std::isfinite(v)) {
            *bad = raw;
            return -1;
        }
        *value = v;
        return 1;
    }
    return 0;
}

// For callers that need not tell a missing key from a bad value: both give false.
bool yamlValue(const std::string &text, const std::string &key, double *value, size_t from = 0)
{
    std::string bad;
    return yamlField(text, key, value, from, &bad) == 1;
}

// A field that must be there and be a number; else why not, naming it.
std::string requireField(const std::string &text, const std::string &where, const std::string &key, double *value,
                         size_t from)
{
    std::string bad;
    const int got = yamlField(text, key, value, from, &bad);
    if (got == 1) return "";
    if (got == 0) return "its " + where + " has no " + key;
    return "its " + where + "'s " + key + " is not a number (\"" + bad + "\")";
}

// The toolkit layout: pinhole block and radial_tangential block.
std::string readToolkitLayout(const std::string &text, PinholeCamera *c)
{
    // The caller has already found this word. Searching from here keeps a field of the same name
    // earlier in the file from being taken.
    const size_t pinhole = text.find("pinhole:");
    double w = 0, h = 0;
    for (auto field : {std::make_pair("fx", &c->fx), std::make_pair("fy", &c->fy), std::make_pair("cx", &c->cx),
                       std::make_pair("cy", &c->cy)}) {
        const std::string why = requireField(text, "pinhole block", field.first, field.second, pinhole);
        if (!why.empty()) return why;
    }
    std::string bad;
    const int gotW = yamlField(text, "width", &w, pinhole, &bad);
    if (gotW < 0) return "its pinhole block's width is not a number (\"" + bad + "\")";
    const int gotH = yamlField(text, "height", &h, pinhole, &bad);
    if (gotH < 0) return "its pinhole block's height is not a number (\"" + bad + "\")";
    // Size is optional but taken only as a pair; with one of the two missing both stay 0, which
    // means the file does not say.
    if (gotW == 1 && gotH == 1) {
        c->width = (int)std::lround(w);
        c->height = (int)std::lround(h);
    }
    if (yamlField(text, "skew", &c->skew, pinhole, &bad) < 0)
        return "its pinhole block's skew is not a number (\"" + bad + "\")";
    const size_t block = text.find("radial_tangential:");
    // This cannot hit the block's own name, where an underscore and not a colon follows "radial".
    const size_t radial = block == std::string::npos ? std::string::npos : text.find("radial:", block);
    c->hasDistortion = radial != std::string::npos;
    if (radial != std::string::npos) {
        // The list lines that follow: "- k".
        std::vector<double> k;
        std::istringstream lines(text.substr(text.find('\n', radial) + 1));
        for (std::string line; std::getline(lines, line);) {
            const size_t dash = line.find_first_not_of(" \t");
            // The first line not starting with a dash and a space ends the list, normally the next
            // key.
            if (dash == std::string::npos || line[dash] != '-' || dash + 1 >= line.size() || line[dash + 1] != ' ')
                break;
            char *end = nullptr;
            // Parsing starts after the list dash, so "- -0.28" gives -0.28 with its own sign. Only
            // blanks may follow the number.
            const double v = std::strtod(line.c_str() + dash + 1, &end);
            while (end && (*end == ' ' || *end == '\t' || *end == '\r')) end++;
            if (end == line.c_str() + dash + 1 || (end && *end != '\0') || !std::isfinite(v))
                return "its radial term " + std::to_string(k.size() + 1) + " is not a number (\"" +
                       line.substr(dash + 2) + "\")";
            k.push_back(v);
        }
        // PinholeCamera holds three radial terms; a longer list is refused, since dropping terms
        // would change the lens. A shorter one leaves the rest at 0.
        if (k.size() > 3) return "it has more than three radial terms";
        if (k.size() > 0) c->k1 = k[0];
        if (k.size() > 1) c->k2 = k[1];
        if (k.size() > 2) c->k3 = k[2];
    }
    if (yamlField(text, "t1", &c->p1, 0, &bad) < 0) return "its t1 is not a number (\"" + bad + "\")";
    if (yamlField(text, "t2", &c->p2, 0, &bad) < 0) return "its t2 is not a number (\"" + bad + "\")";
    return "";
}

// OpenCV FileStorage: a matrix's data, in YAML ("data: [ ... ]") or XML
// ("<data> ... </data>").
bool matrixData(const std::string &text, const std::string &name, std::vector<double> *data)
{
    // Hits that are the tail of a longer identifier are passed over, by looking at the character
    // before each.
    size_t at = text.find(name);
    while (at != std::string::npos && at > 0 && (std::isalnum((unsigned char)text[at - 1]) || text[at - 1] == '_'))
        at = text.find(name, at + 1);
    if (at == std::string::npos) return false;
    // Whichever data mark comes first after the name decides between XML and YAML.
    const size_t xml = text.find("<data>", at), yaml = text.find("data:", at);
    if (xml != std::string::npos && (yaml == std::string::npos || xml < yaml)) {
        *data = numbersIn(text, xml + 6, text.find("</data>", xml));
    } else if (yaml != std::string::npos) {
        // Starting at the bracket keeps the row and column counts out of the list. The number of
        // values is left for the caller to check.
        const size_t open = text.find('[', yaml);
        if (open == std::string::npos) return false;
        *data = numbersIn(text, open + 1, text.find(']', open));
    } else {
        return false;
    }
    return true;
}

// A scalar of OpenCV FileStorage: "name: 640" or "<name>640</name>".
bool storedValue(const std::string &text, const std::string &name, double *value)
{
    const size_t xml = text.find("<" + name + ">");
    if (xml != std::string::npos) {
        // The 2 stands for the angle brackets, so reading starts just after the opening tag.
        std::vector<double> v = numbersIn(text, xml + name.size() + 2, text.find("</" + name + ">", xml));
        if (v.empty()) return false;
        *value = v[0];
        return true;
    }
    return yamlValue(text, name, value);
}

std::string readOpenCvLayout(const std::string &text, PinholeCamera *c)
{
    std::vector<double> k, d;
    if (!matrixData(text, "camera_matrix", &k)) return "its camera_matrix has no data";
    if (k.size() != 9)
        return "its camera_matrix holds " + std::to_string(k.size()) + " numbers, not the 9 of a 3 x 3 matrix";
    // The matrix is stored row by row: indices 0 to 2 are the first row and 4 and 5 belong to the
    // second.
    c->fx = k[0];
    c->skew = k[1];
    c->cx = k[2];
    c->fy = k[4];
    c->cy = k[5];
    c->hasDistortion = matrixData(text, "distortion_coefficients", &d);
    if (c->hasDistortion) {
        if (d.size() != 4 && d.size() != 5 && d.size() != 8 && d.size() != 12 && d.size() != 14)
            return "its distortion_coefficients have " + std::to_string(d.size()) + " terms";
        // Terms 5 to 7 form the denominator of the rational model. When they are all 0 it is 1,
        // and an eight-term list equals the plain polynomial.
        if (d.size() > 5 && (d[5] != 0 || d[6] != 0 || d[7] != 0))
            return "its distortion_coefficients use the rational model, which this import does not take";
        // OpenCV puts the tangential pair between k2 and k3, so k3 comes fifth and is absent from
        // a four-term list.
        c->k1 = d[0];
        c->k2 = d[1];
        c->p1 = d[2];
        c->p2 = d[3];
        if (d.size() > 4) c->k3 = d[4];
    }
    double w = 0, h = 0;
    for (const char *name : {"image_width", "image_height"}) {
        double v;
        // Looking for the name first separates a bad value, which is an error, from a missing one,
        // which is allowed.
        if (text.find(name) != std::string::npos && !storedValue(text, name, &v))
            return std::string("its ") + name + " is not a number";
    }
    if (storedValue(text, "image_width", &w) && storedValue(text, "image_height", &h)) {
        c->width = (int)std::lround(w);
        c->height = (int)std::lround(h);
    }
    return "";
}

// The calibration's ray through pixel (u, v): its distortion undone by
// fixed-point steps.
void unproject(const PinholeCamera &c, double u, double v, double *x, double *y)
{
    // The inverse of the camera matrix; yd comes first because the skew term of xd needs it.
    const double yd = (v - c.cy) / c.fy, xd = (u - c.cx - c.skew * yd) / c.fx;
    double px = xd, py = yd;
    // Starts from the distorted point, works out the distortion there and removes it from the
    // original, again and again. With only k1 = -0.2 and xd = 0.5 the estimates run 0.5, 0.5263,
    // 0.5293. Running out of steps is not reported here; fitCameraParam finds it by projecting the
    // ray back.
    for (int i = 0; i < 100; i++) {
        const double r2 = px * px + py * py;
        const double radial = 1 + c.k1 * r2 + c.k2 * r2 * r2 + c.k3 * r2 * r2 * r2;
        const double dx = 2 * c.p1 * px * py + c.p2 * (r2 + 2 * px * px);
        const double dy = c.p1 * (r2 + 2 * py * py) + 2 * c.p2 * px * py;
        const double nx = (xd - dx) / radial, ny = (yd - dy) / radial;
        const bool still = std::fabs(nx - px) < 1e-14 && std::fabs(ny - py) < 1e-14;
        px = nx;
        py = ny;
        if (still) break;
    }
    *x = px;
    *y = py;
}

// The library's pixel for a ray, under parameters q = {fx, fy, cx, cy, x0, y0, p}.
void libraryProject(const double q[7], double x, double y, double *u, double *v)
{
    // Same order as ARParam's dist_factor: centre x, centre y, amount, scale. The scale stays 1
    // and is not fitted, as in the record saved at the end.
    const double dist[4] = {q[4], q[5], q[6], 1.0};
    arParamIdeal2Observ(dist, q[0] * x + q[2], q[1] * y + q[3], u, v);
}

// Solves the n x n system a x = b in place (Gaussian elimination with
// partial pivoting); false when singular.
bool solve(std::vector<double> &a, std::vector<double> &b, int n)
{
    // Clears each column above and below its pivot, so no back substitution is needed. Both
    // arguments are overwritten, and the solution is left in b.
    for (int col = 0; col < n; col++) {
        int pivot = col;
        for (int r = col + 1; r < n; r++)
            if (std::fabs(a[r * n + col]) > std::fabs(a[pivot * n + col])) pivot = r;
        if (std::fabs(a[pivot * n + col]) < 1e-300) return false;
        for (int k = 0; k < n; k++) std::swap(a[col * n + k], a[pivot * n + k]);
        std::swap(b[col], b[pivot]);
        for (int r = 0; r < n; r++) {
            if (r == col) continue;
            const double f = a[r * n + col] / a[col * n + col];
            // Starts at col because the columns to the left are already cleared. The factor f is
            // taken beforehand, as this loop overwrites the element it comes from.
            for (int k = col; k < n; k++) a[r * n + k] -= f * a[col * n + k];
            b[r] -= f * b[col];
        }
    }
    for (int r = 0; r < n; r++) b[r] /= a[r * n + r];
    return true;
}

} // namespace

// The forward direction of unproject, and the check on its result, so both must keep the same
// terms and signs. With k1 = -0.2, fx = 600, cx = 320 and the other terms 0, the ray (0.5, 0) is
// scaled by 0.95 to 0.475 and lands at u = 605.
void pinholeProject(const PinholeCamera &c, double x, double y, double *u, double *v)
{
    const double r2 = x * x + y * y;
    const double radial = 1 + c.k1 * r2 + c.k2 * r2 * r2 + c.k3 * r2 * r2 * r2;
    const double xd = x * radial + 2 * c.p1 * x * y + c.p2 * (r2 + 2 * x * x);
    const double yd = y * radial + c.p1 * (r2 + 2 * y * y) + 2 * c.p2 * x * y;
    *u = c.fx * xd + c.skew * yd + c.cx;
    *v = c.fy * yd + c.cy;
}

std::string readPinholeCamera(const char *path, PinholeCamera *camera)
{
    bool ok = false;
    const std::string text = readFile(path, &ok);
    if (!ok) return std::strerror(errno);
    // Filled locally and copied out at the end, so a failed read leaves the caller's camera as it
    // was.
    PinholeCamera c;
    std::string why;
    // The order matters for a text holding both words: it is read as OpenCV's.
    if (text.find("camera_matrix") != std::string::npos) why = readOpenCvLayout(text, &c);
    else if (text.find("pinhole:") != std::string::npos) why = readToolkitLayout(text, &c);
    else why = "it holds neither a pinhole block nor an OpenCV camera_matrix";
    if (!why.empty()) return why;
    // Written as "not above 0" so that a NaN focal length is refused too.
    if (!(c.fx > 0) || !(c.fy > 0) || !std::isfinite(c.cx) || !std::isfinite(c.cy))
        return "its focal lengths are not above 0";
    // A width of 0 passes, since the caller can still supply the size.
    if (c.width != 0 && (c.width < 2 || c.height < 2 || c.width > 100000 || c.height > 100000))
        return "its image size " + std::to_string(c.width) + " x " + std::to_string(c.height) +
               " is not from 2 to 100000 pixels a side";
    *camera = c;
    return "";
}

// Least squares over seven values: two focal lengths, principal point, distortion centre and
// amount. *fit is written only after the search ends, so an error return leaves it alone.
std::string fitCameraParam(const PinholeCamera &c, CameraFit *fit)
{
    if (c.width < 2 || c.height < 2) return "no image size";
    // A skew up to a millionth of fx is let through, 0.0006 for fx = 600. The rays still include
    // it, so what little it does shows up in the fit's error.
    if (c.skew != 0 && std::fabs(c.skew) > 1e-6 * c.fx) return "the camera matrix has a skew, which the camera file cannot hold";
    // The grid: observed pixels over the whole image and their rays.
    const int nx = 41, ny = 31;
    // Flat lists of pairs: entries k and k + 1 are one point's two coordinates, in the same place
    // in both. The 1271 points make 2542 entries.
    std::vector<double> obs, rays;
    for (int j = 0; j < ny; j++)
        for (int i = 0; i < nx; i++) {
            // Runs from 0 to the last pixel inclusive; for a width of 640 the columns are 639 / 40
            // = 15.975 px apart.
            const double u = (c.width - 1) * i / double(nx - 1), v = (c.height - 1) * j / double(ny - 1);
            double x, y;
            unproject(c, u, v, &x, &y);
            double bu, bv;
            // A ray that does not return to its own pixel within 1e-6 px was not properly
            // inverted. It must stop the import here, because the fit would take it as a true
            // observation.
            pinholeProject(c, x, y, &bu, &bv);
            if (!std::isfinite(x) || std::hypot(bu - u, bv - v) > 1e-6)
                return "its distortion does not invert over the image (too strong at the edges)";
            obs.push_back(u);
            obs.push_back(v);
            rays.push_back(x);
            rays.push_back(y);
        }
    const size_t m = obs.size();
    // Start: the same pinhole, the distortion centred on the principal
    // point, the amount matching k1 near the centre (1e-8 per pixel^2).
    const double f = 0.5 * (c.fx + c.fy);
    // The calibration adds k1 r^2 where the library subtracts its amount, hence the minus;
    // dividing by f^2 turns normalised radii into pixels. For k1 = -0.2 and f = 600 the start is
    // about 55.6.
    double q[7] = {c.fx, c.fy, c.cx, c.cy, c.cx, c.cy, -c.k1 / (f * f) * 1e8};
    // Fills r with the pixel differences at parameters p and returns the sum of their squares, the
    // cost to bring down.
    auto residuals = [&](const double *p, std::vector<double> &r) {
        r.resize(m);
        double cost = 0;
        for (size_t k = 0; k < m; k += 2) {
            double u, v;
            libraryProject(p, rays[k], rays[k + 1], &u, &v);
            r[k] = u - obs[k];
            r[k + 1] = v - obs[k + 1];
            cost += r[k] * r[k] + r[k + 1] * r[k + 1];
        }
        return cost;
    };
    std::vector<double> r, rTrial, jac(m * 7);
    double cost = residuals(q, r), lambda = 1e-3;
    for (int iter = 0; iter < 200; iter++) {
        for (int k = 0; k < 7; k++) {
            // The step grows with the parameter and has a floor for values near 0: 0.0006 for a
            // focal length of 600, 1e-6 for an amount of 0.
            double step = 1e-6 * std::max(1.0, std::fabs(q[k]));
            double qp[7];
            std::memcpy(qp, q, sizeof q);
            qp[k] += step;
            residuals(qp, rTrial);
            // Forward differences against r, which must therefore belong to the current q; an
            // accepted step below updates both together.
            for (size_t i = 0; i < m; i++) jac[i * 7 + k] = (rTrial[i] - r[i]) / step;
        }
        std::vector<double> jtj(49, 0), jtr(7, 0);
        for (size_t i = 0; i < m; i++)
            for (int a = 0; a < 7; a++) {
                // The minus puts the downhill direction on the right-hand side, so the solution
                // can be added to q as it is.
                jtr[a] -= jac[i * 7 + a] * r[i];
                for (int b = 0; b < 7; b++) jtj[a * 7 + b] += jac[i * 7 + a] * jac[i * 7 + b];
            }
        bool improved = false;
        while (lambda < 1e12) {
            // solve overwrites its arguments, so each try with another lambda needs fresh copies.
            std::vector<double> a = jtj, b = jtr;
            // Scaling the diagonal, rather than adding a constant, damps each parameter in its own
            // units; a large lambda gives a short, cautious step.
            for (int k = 0; k < 7; k++) a[k * 7 + k] *= 1 + lambda;
            if (!solve(a, b, 7)) {
                lambda *= 10;
                continue;
            }
            double qt[7];
            for (int k = 0; k < 7; k++) qt[k] = q[k] + b[k];
            const double trial = residuals(qt, rTrial);
            // A NaN cost compares false and is handled like a worse step: lambda goes up tenfold
            // and the step is tried again.
            if (trial < cost) {
                // A gain this small is still kept, but leaves improved false, which ends the
                // search.
                const bool small = cost - trial < 1e-12 * (1 + cost);
                std::memcpy(q, qt, sizeof q);
                r = rTrial;
                cost = trial;
                lambda = std::max(lambda / 10, 1e-12);
                improved = !small;
                break;
            }
            lambda *= 10;
        }
        // Also reached when no lambda below 1e12 helps. That is no error: q holds the best values
        // found, and the figures below tell how good they are.
        if (!improved) break;
    }
    ARParam &a = fit->param;
    std::memset(&a, 0, sizeof a);
    a.xsize = c.width;
    a.ysize = c.height;
    a.mat[0][0] = q[0];
    a.mat[1][1] = q[1];
    a.mat[0][2] = q[2];
    a.mat[1][2] = q[3];
    a.mat[2][2] = 1;
    // Must keep the order libraryProject uses, or the saved file would describe another lens than
    // the one fitted.
    a.dist_factor[0] = q[4];
    a.dist_factor[1] = q[5];
    a.dist_factor[2] = q[6];
    a.dist_factor[3] = 1;
    double worst = 0, sum = 0;
    for (size_t k = 0; k < m; k += 2) {
        // r still belongs to the final q. The two differences of a point combine into one
        // distance: 0.3 and 0.4 px make 0.5 px.
        const double e = std::hypot(r[k], r[k + 1]);
        worst = std::max(worst, e);
        sum += e * e;
    }
    fit->worstPx = worst;
    // m counts coordinates, so half of it is the number of points.
    fit->rmsPx = std::sqrt(sum / (m / 2));
    return "";
}
