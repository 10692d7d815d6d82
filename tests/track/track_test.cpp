// fenlow-track as a real process on rendered frames with known poses.
#include <ar/ar.h>
#include <ar/arimage.h>
#include <arvideo/arvideo_writer.h>

#include "designs.h"
#include "scene.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// ------------------------------------------------------------ minimal JSON
struct Json {
    // `type` says which of the other members carries the value: `number`, `text`, `items` or
    // `fields`. The rest keep their defaults, so reading `text` of a number gives an empty string
    // rather than an error.
    enum Type { Null, Bool, Number, String, Array, Object } type = Null;
    double number = 0;
    std::string text;
    // Children are held by value, so one Json owns its whole tree. A pointer or reference to a
    // child lasts only until the parent is assigned again or destroyed.
    std::vector<Json> items;
    std::map<std::string, Json> fields;
    // The tests ask this before claiming that a key is absent, since operator[] throws for a
    // missing one.
    bool has(const std::string &k) const { return fields.count(k) > 0; }
    // at() throws std::out_of_range for a missing key, so a field the tool failed to write ends
    // the test as a failure instead of reading as 0 or "".
    const Json &operator[](const std::string &k) const { return fields.at(k); }
    const Json &operator[](size_t i) const { return items.at(i); }
};

// Recursive descent over one line of output. `s` is a reference, so the line must outlive the
// parser; `p` is the next unread character. `ok` only ever goes from true to false, so callers may
// read on after an error and check it once at the end.
struct Parser {
    const std::string &s;
    size_t p = 0;
    bool ok = true;
    // std::isspace is undefined for negative values, which a plain char holding a UTF-8 byte can
    // have, hence the cast.
    void ws()
    {
        while (p < s.size() && std::isspace(static_cast<unsigned char>(s[p]))) p++;
    }
    // Takes `c` if it comes next after white space. On a mismatch the white space stays skipped
    // but the character is left unread, so a caller can try for another one.
    bool eat(char c)
    {
        ws();
        if (p < s.size() && s[p] == c) {
            p++;
            return true;
        }
        return false;
    }
    // Reads a quoted string and undoes its escapes. On an error it clears `ok` and returns what it
    // has so far.
    std::string str()
    {
        std::string out;
        // The comma operator clears `ok` and then yields `out` as the return value; the other
        // early returns work the same way.
        if (!eat('"')) return ok = false, out;
        while (p < s.size() && s[p] != '"') {
            char c = s[p++];
            // A raw control character is an error in JSON. This is what makes the test with a tab
            // in an image name fail if the tool writes the tab unescaped.
            if (static_cast<unsigned char>(c) < 0x20) return ok = false, out;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (p >= s.size()) return ok = false, out;
            char e = s[p++];
            switch (e) {
            case '"': case '\\': case '/': out += e; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'u': out += static_cast<char>(std::stoi(s.substr(p, 4), nullptr, 16)); p += 4; break;
            default: ok = false;
            }
        }
        // The loop stops either at the closing quote or at the end of the text, and only the quote
        // ends a string properly. The step that follows takes the quote.
        if (p >= s.size()) ok = false;
        p++;
        return out;
    }
    // Picks the kind of value by its first character and leaves `p` just behind the value. Objects
    // and arrays call it again for each member.
    Json value()
    {
        Json v;
        ws();
        if (p >= s.size()) return ok = false, v;
        char c = s[p];
        if (c == '{') {
            p++;
            v.type = Json::Object;
            // An empty object has to return here, because the loop below demands at least one key.
            if (eat('}')) return v;
            // `ok` is tested before the comma, so a failure anywhere inside a member ends the loop
            // at every level of nesting instead of reading on through broken text.
            do {
                std::string k = str();
                if (!eat(':')) ok = false;
                // A key given twice keeps its last value.
                v.fields[k] = value();
            } while (ok && eat(','));
            if (!eat('}')) ok = false;
        } else if (c == '[') {
            p++;
            v.type = Json::Array;
            if (eat(']')) return v;
            // A trailing comma is refused: in [1,] the comma asks for another value, the ] falls
            // through to the number branch, and std::stod throws.
            do v.items.push_back(value());
            while (ok && eat(','));
            if (!eat(']')) ok = false;
        } else if (c == '"') {
            v.type = Json::String;
            v.text = str();
        } else if (s.compare(p, 4, "null") == 0) {
            p += 4;
        } else {
            v.type = Json::Number;
            // Stays 0 when std::stod throws, so `p` does not move on a failure; the cleared `ok`
            // is what stops the loops then.
            size_t used = 0;
            try {
                // std::stod reads as far as the number goes and reports its length: for 12.5,7 it
                // returns 12.5 with `used` at 4, which leaves `p` at the comma.
                v.number = std::stod(s.substr(p), &used);
            } catch (...) {
                ok = false;
            }
            p += used;
        }
        return v;
    }
};

// The line must be exactly one JSON value. White space may follow it, but a second value or stray
// text leaves `p` short of the end and the result is false.
bool parseJson(const std::string &line, Json &out)
{
    Parser ps{line};
    out = ps.value();
    ps.ws();
    return ps.ok && ps.p == line.size();
}

// ------------------------------------------------------------ fixture
struct ToolRun {
    // The exit code, or -1 when the shell did not exit normally.
    int status;
    std::vector<std::string> lines;
    // Standard error as one string with its line ends, so that a test can compare the whole of it
    // and not just search in it.
    std::string err;
};

// One directory with the camera file, two pattern files and the marker list serves all the tests.
// Each test writes its own images and lists there, so a new test needs names that do not clash
// with those of the others.
class TrackTool : public testing::Test {
protected:
    // These are static because SetUpTestSuite fills them once, before the first test, while
    // GoogleTest makes a new fixture object for each test.
    static fs::path dir;
    static ARParam cam;
    static std::vector<SceneTexture> textures;

    static void SetUpTestSuite()
    {
        // The process id keeps runs apart when tests are started in parallel as separate
        // processes, since each process removes its directory at the end.
        dir = fs::path(FENLOW_BINARY_DIR) / ("track_test_" + std::to_string(getpid()));
        fs::create_directories(dir / "patt");
        cam = sceneCamera(640, 480, 700, 25);
        ASSERT_EQ(arParamSave((dir / "camera.dat").c_str(), 1, &cam), 0);
        // The order matters: role 0 becomes textures[0] and role 3 textures[1], matching the first
        // and second marker of the list below, which the tool reports as ids 0 and 1.
        for (int role : {0, 3}) {
            auto interior = markerInterior(role, 64);
            std::string name = std::string("patt/") + markerDesignName(role);
            ASSERT_EQ(sceneWritePattern((dir / name).c_str(), interior, 64), 0);
            textures.push_back(sceneMarkerTexture(interior, 64, 30, 215, 0.3, 128));
        }
        // comments, blank lines, a CR LF line and a centre offset
        write("markers",
              "# two markers\n\n2\ncorvel\npatt/corvel\n80.0\n0.0 0.0\n#\nhead   trailing words\r\npatt/head\n60\n10 -5\n");
    }
    static void TearDownTestSuite() { fs::remove_all(dir); }

    // Binary mode keeps the text byte for byte, which the CR LF line and the JPEG and PNG bytes
    // need. A folder in `name` must exist already.
    static void write(const std::string &name, const std::string &text)
    {
        // The temporary stream is closed at the end of this statement, so the contents are on disk
        // before the tool is started.
        std::ofstream(dir / name, std::ios::binary) << text;
    }

    // Renders the two markers: the first at `p0`, the second at `p1` (its
    // square centred at (10, -5) of its marker frame); null leaves one out.
    static void frame(const std::string &name, const double (*p0)[4], const double (*p1)[4], uint32_t seed)
    {
        std::vector<ScenePlane> planes;
        // The widths 80 and 60 here repeat those in the marker list. They must change together, or
        // the distances the tool computes no longer match the rendered poses.
        if (p0) planes.push_back(sceneMarkerPlane(textures[0], p0, 80));
        if (p1) planes.push_back(sceneMarkerPlane(textures[1], p1, 60));
        SceneOptions o;
        o.noiseSigma = 2;
        o.blurSigma = 0.6;
        o.seed = seed;
        auto img = sceneRender(cam, planes, {}, o);
        // A fatal assertion returns from this function only. The calling test goes on and is still
        // counted as failed.
        ASSERT_EQ(arUtilImageSave((dir / name).c_str(), img.data(), cam.xsize, cam.ysize), 0);
    }

    // Runs the tool in the shared directory, so `args` can name files relative to it, and waits
    // for it to end. The two output files are overwritten by the next run.
    static ToolRun run(const std::string &args)
    {
        // FENLOW_TRACK_EXE must be a string literal, as it is joined to its neighbours at compile
        // time. `args` reaches the shell unquoted and is split at spaces, so an image with an odd
        // name has to come through a list.
        std::string cmd = "cd '" + dir.string() + "' && '" FENLOW_TRACK_EXE "' " + args + " >out.txt 2>err.txt";
        ToolRun r;
        int st = std::system(cmd.c_str());
        // std::system returns a wait status, not the exit code. If the tool is killed by a signal,
        // the shell usually exits with 128 plus the signal's number, which matches none of the
        // codes the tests expect.
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        std::ifstream out(dir / "out.txt");
        for (std::string l; std::getline(out, l);) r.lines.push_back(l);
        std::stringstream err;
        // Copying from an empty file sets the failbit of `err` but adds nothing, so a run without
        // messages still gives "".
        err << std::ifstream(dir / "err.txt").rdbuf();
        r.err = err.str();
        return r;
    }
};
fs::path TrackTool::dir;
ARParam TrackTool::cam;
std::vector<SceneTexture> TrackTool::textures;

// Returns a pointer into `line`, or null when no detection has the id. It holds until `line` is
// parsed into again. The "detections" key must be there, even if its array is empty.
const Json *detectionOf(const Json &line, int id)
{
    for (const Json &d : line["detections"].items)
        if (static_cast<int>(d["id"].number) == id) return &d;
    return nullptr;
}

// Pose of a marker frame whose square (plane) is centred at `c` in it.
void markerPose(const double plane[3][4], double cx, double cy, double out[3][4])
{
    std::memcpy(out, plane, sizeof(double) * 12);
    // The origin moves from the square's centre back along the plane's own x and y axes, and the
    // rotation stays. An unrotated plane at (0, 0, 600) with centre (10, -5) gives (-10, 5, 600).
    for (int i = 0; i < 3; i++) out[i][3] = plane[i][3] - plane[i][0] * cx - plane[i][1] * cy;
}

// Renders both markers at known poses, then holds the tool's corners and poses against the same
// numbers that made the picture.
TEST_F(TrackTool, PosesAndCornersOfRenderedFrames)
{
    double a[3][4], b[3][4];
    scenePoseAt(cam, 220, 230, 500, 30, 20, 15, a);
    scenePoseAt(cam, 450, 250, 600, 20, 100, -40, b);
    frame("f1.png", a, b, 1);
    write("list", "f1.png\n");
    ToolRun r = run("--camera camera.dat --markers markers list");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.lines.size(), 1u);
    Json j;
    ASSERT_TRUE(parseJson(r.lines[0], j)) << r.lines[0];
    EXPECT_EQ(j["frame"].text, "f1.png");
    EXPECT_GE(j["ms"].number, 0);
    EXPECT_FALSE(j.has("error"));
    ASSERT_EQ(j["detections"].items.size(), 2u) << r.lines[0];
    // `plane` is the pose of the square's centre, as used for rendering; `cx` and `cy` are the
    // centre offsets the marker list gives for that marker.
    struct Case {
        int id;
        const double (*plane)[4];
        double width, cx, cy;
    } cases[] = {{0, a, 80, 0, 0}, {1, b, 60, 10, -5}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.id);
        const Json *d = detectionOf(j, k.id);
        ASSERT_TRUE(d);
        EXPECT_GT((*d)["cf"].number, 0.5);
        int dir = static_cast<int>((*d)["dir"].number);
        double truth[4][2];
        sceneMarkerCorners(cam, k.plane, k.width, truth);
        for (int c = 0; c < 4; c++) { // vertex (4 - dir + c) % 4 is corner c from the top-left
            // With dir 1, corners 0 to 3 are vertices 3, 0, 1 and 2. Adding 4 before subtracting
            // keeps the index from going negative.
            const Json &v = (*d)["vertex"][(4 - dir + c) % 4];
            EXPECT_NEAR(v[0].number, truth[c][0], 0.5);
            EXPECT_NEAR(v[1].number, truth[c][1], 0.5);
        }
        double want[3][4];
        // The tool gives the pose of the marker frame, not of the square. The two differ for
        // marker 1, whose square sits at (10, -5), so this also tests that the offset is applied.
        markerPose(k.plane, k.cx, k.cy, want);
        const Json &pose = (*d)["pose"];
        for (int row = 0; row < 3; row++) {
            // Rotation entries lie between -1 and 1 and get a tight limit; the translation is in
            // the unit of the marker widths and gets its own.
            for (int col = 0; col < 3; col++) EXPECT_NEAR(pose[row][col].number, want[row][col], 0.03);
            EXPECT_NEAR(pose[row][3].number, want[row][3], 3.0);
        }
    }
}

// --why: each detection says which check gave its id and on what values;
// a registered design's square without an id is listed with its verdict.
TEST_F(TrackTool, WhyEachSquareHasItsIdOrNone)
{
    double a[3][4], b[3][4];
    scenePoseAt(cam, 220, 230, 500, 20, 20, 15, a);
    scenePoseAt(cam, 470, 250, 2400, 0, 0, 10, b); // about 17 px: too small to match
    frame("why.png", a, b, 3);
    write("why-list", "why.png\n");
    ToolRun r = run("--why --camera camera.dat --markers markers why-list");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.lines.size(), 1u);
    Json j;
    ASSERT_TRUE(parseJson(r.lines[0], j)) << r.lines[0];
    const Json *d = detectionOf(j, 0);
    ASSERT_TRUE(d) << r.lines[0];
    const Json &why = (*d)["why"];
    // The wording of a successful check is left open here, so only its presence is tested.
    EXPECT_FALSE(why["check"].text.empty());
    EXPECT_EQ(why["best"].number, 0);
    EXPECT_GT(why["cf"].number, 0.5);
    EXPECT_GT(why["distinct"].number, 0.5);
    EXPECT_EQ(why["inputs"].items.size(), 8u);
    EXPECT_FALSE(detectionOf(j, 1));
    double truth[4][2];
    sceneMarkerCorners(cam, b, 60, truth);
    // The mean of the four projected corners stands for the square's position in the picture; it
    // is compared with the reported one to within 4 pixels.
    const double cx = 0.25 * (truth[0][0] + truth[1][0] + truth[2][0] + truth[3][0]);
    const double cy = 0.25 * (truth[0][1] + truth[1][1] + truth[2][1] + truth[3][1]);
    // Without this flag the test would pass when the list is empty, because the loop body would
    // never run.
    bool listed = false;
    for (const Json &sq : j["unidentified"].items) {
        if (std::hypot(sq["pos"][0].number - cx, sq["pos"][1].number - cy) > 4) continue;
        listed = true;
        EXPECT_EQ(sq["why"]["check"].text, "too small");
        EXPECT_LT(sq["why"]["side"].number, 20);
    }
    EXPECT_TRUE(listed) << r.lines[0];
    // Without --why neither is there.
    r = run("--camera camera.dat --markers markers why-list");
    // This overwrites `j`, so `d` and `why` from above point at nothing valid from here on.
    ASSERT_TRUE(parseJson(r.lines.at(0), j));
    EXPECT_FALSE(j.has("unidentified"));
    EXPECT_FALSE(detectionOf(j, 0)->has("why"));
}

// A blank line starts a new sequence and --stills makes every image one:
// the detection history reports a marker missing from the next image only
// within a sequence.
TEST_F(TrackTool, SequencesAndStills)
{
    double a[3][4];
    scenePoseAt(cam, 320, 240, 500, 10, 0, 0, a);
    frame("seen.png", a, nullptr, 2);
    frame("gone.png", nullptr, nullptr, 3);
    // Five images and one blank line. The blank line gives no output line of its own, so five
    // lines are expected.
    write("seq", "seen.png\ngone.png\n\ngone.png\nseen.png\nseen.png\n");
    struct Case {
        // Plain run: seen 1, gone 1 from the history, then after the blank line gone 0, seen 1,
        // seen 1. With --stills the second image has no history to draw on and drops to 0.
        const char *args;
        std::vector<size_t> counts;
    } cases[] = {{"", {1, 1, 0, 1, 1}}, {"--stills ", {1, 0, 0, 1, 1}}};
    for (const Case &k : cases) {
        ToolRun r = run(std::string(k.args) + "--camera camera.dat --markers markers seq");
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(r.lines.size(), k.counts.size());
        for (size_t i = 0; i < k.counts.size(); i++) {
            Json j;
            ASSERT_TRUE(parseJson(r.lines[i], j));
            EXPECT_EQ(j["detections"].items.size(), k.counts[i]) << k.args << "line " << i << ": " << r.lines[i];
        }
    }
}

TEST_F(TrackTool, UnreadableImagesAndOddNames)
{
    double a[3][4];
    scenePoseAt(cam, 320, 240, 500, 0, 0, 0, a);
    // A quote, a backslash and a tab each need an escape in JSON, and the parser turns them back,
    // so the name must come out exactly as it went in.
    std::string odd = "we\"ird\\name\tx.png";
    frame(odd, a, nullptr, 4);
    write("broken.png", "not an image");
    write("odd", "missing.png\nbroken.png\n" + odd + "\n");
    ToolRun r = run("--threshold 90 --camera camera.dat --markers markers odd");
    // Inside a list an image that cannot be read does not fail the run: it gets its error line and
    // the next image follows.
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.lines.size(), 3u);
    for (int i = 0; i < 2; i++) {
        Json j;
        ASSERT_TRUE(parseJson(r.lines[i], j)) << r.lines[i];
        EXPECT_TRUE(j.has("error"));
        // The "detections" key is expected on error lines too, as an empty array; if it were
        // missing, this access would throw.
        EXPECT_TRUE(j["detections"].items.empty());
    }
    EXPECT_NE(r.err.find("\"missing.png\""), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\"broken.png\""), std::string::npos) << r.err;
    Json j;
    ASSERT_TRUE(parseJson(r.lines[2], j)) << r.lines[2];
    EXPECT_EQ(j["frame"].text, odd);
    EXPECT_EQ(j["detections"].items.size(), 1u);
}

TEST_F(TrackTool, BadUsageAndFiles)
{
    write("empty-list", "");
    write("no-count", "# nothing\n\n");
    write("bad-patt", "1\nx\npatt/none\n80\n0 0\n");
    write("short", "2\ncorvel\npatt/corvel\n80\n0 0\nhead\n");
    write("bad.dat", "short");
    // The program takes both; tracking refuses them.
    write("zero-width", "1\ncorvel\npatt/corvel\n0\n0 0\n");
    write("too-many", "51\ncorvel\npatt/corvel\n80\n0 0\n");
    struct Case {
        std::string args;
        // 0 for --help, 2 for a command line that is refused, 1 for a file that cannot be used.
        int status;
        std::string message; // must appear on stderr (or stdout for --help)
    } cases[] = {
        {"--help", 0, "Usage: fenlow-track"},
        {"", 2, "--camera"},
        {"--camera camera.dat empty-list", 2, "--markers"},
        {"--camera camera.dat --markers markers", 2, "LIST is required (see --help)"},
        {"--camera camera.dat --faces --markers markers empty-list", 2, "--markers"},
        {"--camera camera.dat --markers markers --threshold x empty-list", 2, "\"x\""},
        {"--camera camera.dat --markers markers --threshold 300 empty-list", 2, "\"300\""},
        {"--camera camera.dat --markers markers --bogus empty-list", 2, "--bogus"},
        {"--camera nothere.dat --markers markers empty-list", 1, "\"nothere.dat\""},
        {"--camera bad.dat --markers markers empty-list", 1, "\"bad.dat\""},
        {"--camera camera.dat --markers nothere empty-list", 1, "\"nothere\""},
        {"--camera camera.dat --markers no-count empty-list", 1, "the file ends before the number of markers"},
        {"--camera camera.dat --markers zero-width empty-list", 1,
         "marker list \"zero-width\", line 4: marker 0's width must be a number above 0 to be tracked (it is 0)"},
        {"--camera camera.dat --markers too-many empty-list", 1, "marker list \"too-many\", line 1: it has 51 markers"},
        {"--camera camera.dat --markers bad-patt empty-list", 1,
         "marker list \"bad-patt\", line 3: marker 0's pattern file patt/none cannot be opened"},
        {"--camera camera.dat --markers short empty-list", 1, "marker list \"short\", line 6: the file ends before marker 1's pattern file"},
        {"--camera camera.dat --markers markers nolist", 1, "\"nolist\""},
        {"--camera camera.dat --markers markers empty-list", 1, "\"empty-list\" is empty"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.args);
        ToolRun r = run(k.args);
        EXPECT_EQ(r.status, k.status);
        // Both streams are searched together because the help goes to standard output and the
        // errors to standard error.
        std::string all = r.err;
        for (auto &l : r.lines) all += l + "\n";
        EXPECT_NE(all.find(k.message), std::string::npos) << all;
    }
}

// Where a list is expected, a picture is read as one frame and a video as
// one sequence of frames; any other file is refused, not read as a list.
TEST_F(TrackTool, PicturesAndVideosInPlaceOfAList)
{
    double a[3][4];
    scenePoseAt(cam, 300, 240, 520, 15, 10, 0, a);
    frame("given.png", a, nullptr, 6);
    int w = 0, h = 0;
    // The loaded pixels belong to the test and are released with std::free once both clips are
    // written.
    ARUint8 *pixels = arUtilImageLoad((dir / "given.png").c_str(), &w, &h);
    ASSERT_NE(pixels, nullptr);
    ARVideoWriter *writer = arVideoWriterOpen((dir / "clip.avi").c_str(), w, h, 10);
    ASSERT_NE(writer, nullptr);
    for (int i = 0; i < 3; i++) ASSERT_EQ(arVideoWriterWrite(writer, pixels), 0);
    // The writer has to be closed before the tool opens the clip, and its result tells whether the
    // file was completed.
    ASSERT_EQ(arVideoWriterClose(writer), 0);

    // A stream of JPEG frames: the same frame three times, one after another.
    ASSERT_EQ(arUtilImageSaveJpeg((dir / "frame.jpg").c_str(), pixels, w, h, 90), 0);
    std::stringstream jpegBytes;
    jpegBytes << std::ifstream(dir / "frame.jpg", std::ios::binary).rdbuf();
    const std::string jpeg = jpegBytes.str();
    write("clip.mjpeg", jpeg + jpeg + jpeg);
    std::free(pixels);
    // 600 bytes that open with the PNG signature and go on with zeros: enough to be taken for a
    // PNG, not enough to be decoded. The eight bytes replace eight others, so the length stays.
    std::string binary(600, '\0');
    binary.replace(0, 8, "\x89PNG\r\n\x1a\n");
    write("broken-picture.png", binary);

    ToolRun r = run("--camera camera.dat --markers markers given.png");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.lines.size(), 1u);
    Json j;
    ASSERT_TRUE(parseJson(r.lines[0], j)) << r.lines[0];
    EXPECT_EQ(j["frame"].text, "given.png");
    // Only the frames of a clip carry an index; a single picture is known by its name alone.
    EXPECT_FALSE(j.has("index"));
    EXPECT_TRUE(detectionOf(j, 0)) << r.lines[0];

    for (const char *clip : {"clip.avi", "clip.mjpeg"}) {
        SCOPED_TRACE(clip);
        r = run(std::string("--camera camera.dat --markers markers ") + clip);
        ASSERT_EQ(r.status, 0) << r.err;
        // Compared with the empty string, so even a harmless warning about the joined JPEG frames
        // would fail the test.
        EXPECT_EQ(r.err, "");
        ASSERT_EQ(r.lines.size(), 3u);
        for (size_t i = 0; i < r.lines.size(); i++) {
            ASSERT_TRUE(parseJson(r.lines[i], j)) << r.lines[i];
            EXPECT_EQ(j["frame"].text, clip);
            // The index counts from 0 in each clip, and every frame names the clip as its source.
            EXPECT_EQ(j["index"].number, static_cast<double>(i));
            EXPECT_TRUE(detectionOf(j, 0)) << r.lines[i];
        }
    }

    // A picture that cannot be decoded is its error line and status 1.
    r = run("--camera camera.dat --markers markers broken-picture.png");
    EXPECT_EQ(r.status, 1);
    ASSERT_EQ(r.lines.size(), 1u);
    ASSERT_TRUE(parseJson(r.lines[0], j)) << r.lines[0];
    EXPECT_TRUE(j.has("error"));
    EXPECT_TRUE(j["detections"].items.empty());
    EXPECT_NE(r.err.find("\"broken-picture.png\" is not a readable PNG"), std::string::npos) << r.err;
}

// --faces on our own portrait: as a picture, and twice in a list (one
// sequence: the face keeps its id).
TEST_F(TrackTool, FacesOfAPortrait)
{
    fs::copy_file(fs::path(FENLOW_SOURCE_DIR) / "tests/face/data/astronaut-face.png", dir / "portrait.png",
                  fs::copy_options::overwrite_existing);
    write("portraits", "portrait.png\nportrait.png\n");
    for (const char *source : {"portrait.png", "portraits"}) {
        SCOPED_TRACE(source);
        ToolRun r = run(std::string("--camera camera.dat --faces ") + source);
        ASSERT_EQ(r.status, 0) << r.err;
        // The conversion to std::string makes this compare the text; two char pointers would
        // compare addresses.
        ASSERT_EQ(r.lines.size(), source == std::string("portrait.png") ? 1u : 2u);
        for (size_t i = 0; i < r.lines.size(); i++) {
            Json j;
            ASSERT_TRUE(parseJson(r.lines[i], j)) << r.lines[i];
            // With --faces "frame" is a number counted from 0, unlike the marker output, where it
            // holds the image's name.
            EXPECT_EQ(j["frame"].number, static_cast<double>(i));
            ASSERT_EQ(j["faces"].items.size(), 1u) << r.lines[i];
            const Json &f = j["faces"][0];
            // Holds for both lines of the list, so the second image must find the same face again
            // and not start a new id.
            EXPECT_EQ(f["id"].number, 0);
            ASSERT_EQ(f["box"].items.size(), 4u);
            ASSERT_EQ(f["landmarks"].items.size(), 68u);
            // The outer eye corners, placed by hand at (82.5, 99.5) and
            // (148.5, 103) in the 240 x 240 portrait.
            EXPECT_NEAR(f["landmarks"][36][0].number, 82.5, 5);
            EXPECT_NEAR(f["landmarks"][45][0].number, 148.5, 5);
            EXPECT_NEAR(f["landmarks"][45][1].number, 103, 5);
            // Face-on: the face's z axis points back at the camera; in front
            // of it.
            ASSERT_EQ(f["pose"].items.size(), 3u);
            // An exactly face-on portrait would give -1 here; -0.8 allows the axis to lean by
            // about 37 degrees.
            EXPECT_LT(f["pose"][2][2].number, -0.8);
            EXPECT_GT(f["pose"][2][3].number, 100);
        }
    }
}

// Pattern files named in a marker list are found as named, beside the list,
// or beside the list's folder (a run folder's Data/object_data2 names
// "Data/patt...").
TEST_F(TrackTool, PatternPathsFollowTheMarkerList)
{
    fs::create_directories(dir / "set" / "p");
    fs::create_directories(dir / "run" / "Data" / "q");
    for (const char *name : {"corvel", "head"}) {
        fs::copy_file(dir / "patt" / name, dir / "set" / "p" / name, fs::copy_options::overwrite_existing);
        fs::copy_file(dir / "patt" / name, dir / "run" / "Data" / "q" / name, fs::copy_options::overwrite_existing);
    }
    // p/corvel exists only beside this list and patt/head only in the folder the tool is started
    // in, so one list tests two of the ways to find a file.
    write("set/markers", "2\ncorvel\np/corvel\n80\n0 0\nhead\npatt/head\n60\n10 -5\n");
    // Data/q/corvel is found neither from the starting folder nor from run/Data, only from run,
    // the folder above the list's own.
    write("run/Data/markers", "2\ncorvel\nData/q/corvel\n80\n0 0\nhead\nData/q/head\n60\n10 -5\n");
    double a[3][4], b[3][4];
    scenePoseAt(cam, 220, 230, 500, 30, 20, 15, a);
    scenePoseAt(cam, 450, 250, 600, 20, 100, -40, b);
    frame("rel.png", a, b, 5);
    write("rel-list", "rel.png\n");
    for (const char *list : {"set/markers", "run/Data/markers"}) {
        SCOPED_TRACE(list);
        ToolRun r = run(std::string("--camera camera.dat --markers ") + list + " rel-list");
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(r.lines.size(), 1u);
        Json j;
        ASSERT_TRUE(parseJson(r.lines[0], j)) << r.lines[0];
        EXPECT_TRUE(detectionOf(j, 0));
        EXPECT_TRUE(detectionOf(j, 1));
    }
}

// A pattern file that cannot be used is told as the program tells it (the
// list's line, the reason), on standard error alone: the library's own
// complaint never comes, and standard output stays free of it.
TEST_F(TrackTool, PatternFaultsToldAsTheProgramTellsThem)
{
    write("empty-list", "");
    write("broken-patt", "1 2 3\n");
    write("list-missing", "1\nx\npatt/none\n80\n0 0\n");
    write("list-broken", "2\ncorvel\npatt/corvel\n80\n0 0\nhead\nbroken-patt\n60\n0 0\n");
    struct Case {
        const char *list;
        std::string message;
    } cases[] = {
        {"list-missing", "fenlow-track: marker list \"list-missing\", line 3: marker 0's pattern file patt/none cannot "
                         "be opened (No such file or directory)\n"},
        {"list-broken", "fenlow-track: marker list \"list-broken\", line 7: marker 1's pattern file broken-patt is not "
                        "a pattern (it needs 3072 numbers from 0 to 255)\n"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.list);
        // The image list is empty and would be an error itself, so the exact message below also
        // shows that the marker list is checked first.
        ToolRun r = run(std::string("--camera camera.dat --markers ") + k.list + " empty-list");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.lines.size(), 0u);
        // Equality, not a search: one extra line from the library would make this fail.
        EXPECT_EQ(r.err, k.message);
    }
}

} // namespace
