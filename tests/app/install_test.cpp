// What a desktop installation gets: the menu entry and the metainfo pass
// their validators, the manual page renders without warnings, and the
// Debian package holds everything at its standard path, passes lintian and
// runs.

#include "app_test_support.h"

#include "common/ChildProcess.h"

#include <QImageReader>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>
#include <sys/stat.h>

namespace {

using testcommon::RunChild;
using testcommon::TChildRun;

// The desktop entry is read from the source tree, the metainfo and the manual page from
// ZELVIK_DATA_DIR.
const std::string kDesktopEntry = std::string(ZELVIK_SOURCE_DIR) + "/src/app/data/zelvik.desktop";
const std::string kMetainfo = std::string(ZELVIK_DATA_DIR) + "/io.github.zelvik.Zelvik.metainfo.xml";
const std::string kManualPage = std::string(ZELVIK_DATA_DIR) + "/zelvik.1";

// The validators' notes of every severity above pedantic ("E:", "W:", "I:").
std::string ValidatorNotes(const std::string& output) {
    // Keeps a line only when its second character is ':' and its first is E, W or I: "W: x" is
    // kept, "P: x" or a summary line is dropped; kept lines are joined with newlines so a failure
    // shows them all.
    std::istringstream in(output);
    std::string line, notes;
    while (std::getline(in, line))
        if (line.size() > 1 && line[1] == ':' && std::string("EWI").find(line[0]) != std::string::npos)
            notes += line + "\n";
    return notes;
}

TEST(DesktopFiles, EntryAndMetainfoValidate) {
    // desktop-file-validate must print nothing at all, so even a warning with exit code 0 fails
    // the test.
    const TChildRun entry = RunChild({"desktop-file-validate", kDesktopEntry});
    EXPECT_EQ(entry.exitCode, 0) << entry.Tail();
    EXPECT_EQ(entry.output, "") << entry.Tail();

    // --no-net keeps appstreamcli off the network; notes of pedantic severity pass because only
    // ValidatorNotes' output must be empty.
    const TChildRun meta = RunChild({"appstreamcli", "validate", "--no-net", kMetainfo});
    EXPECT_EQ(meta.exitCode, 0) << meta.Tail();
    EXPECT_EQ(ValidatorNotes(meta.output), "") << meta.Tail();
}

// The metainfo's screenshot is docs/screenshot.png, and says its true size.
TEST(DesktopFiles, MetainfoScreenshotIsTheDocsPicture) {
    const std::string xml = ReadFileBytes(kMetainfo);
    std::smatch m;
    // The regex needs width and height written right before the '>' of the element whose text ends
    // in /docs/screenshot.png; width="1200" height="800">…/docs/screenshot.png< yields the
    // captures 1200 and 800.
    ASSERT_TRUE(std::regex_search(xml, m, std::regex(R"re(width="(\d+)" height="(\d+)">[^<]*/docs/screenshot\.png<)re")))
        << xml;
    QImageReader picture(QString::fromStdString(std::string(ZELVIK_SOURCE_DIR) + "/docs/screenshot.png"));
    ASSERT_TRUE(picture.canRead()) << picture.errorString().toStdString();
    // The declared size must equal the size of the picture in the source tree.
    EXPECT_EQ(picture.size(), QSize(std::stoi(m[1]), std::stoi(m[2])));
}

TEST(ManualPage, RendersWithoutWarnings) {
    // Width, pager and locale are fixed so the rendering is the same on every machine; with
    // --warnings, formatting problems are reported and must leave errors empty.
    const TChildRun r = RunChild({"man", "--warnings", "-l", kManualPage},
                                 {"MANWIDTH=80", "MANPAGER=cat", "LC_ALL=C.UTF-8"}, std::chrono::seconds(60), true);
    EXPECT_EQ(r.exitCode, 0) << r.Tail();
    EXPECT_EQ(r.errors, "") << r.Tail();
    // Each piece must appear in the rendered text; the version piece is joined to its prefix by
    // literal concatenation at compile time.
    for (const char* piece : {"--version", "--help", "ZELVIK_COM", "ZELVIK_DOSDEVICES", "portN.txt", "Zelvik " ZELVIK_VERSION,
                              "rfc2217://HOST:PORT", "tcp://HOST:PORT", "The cable", "ports.conf.lock",
                              "EXIT STATUS", "No display", "xvfb-run -a zelvik", "SEE ALSO", "ser2net(8)",
                              "--share A=port[,B=port]", "--share-bind address"})
        EXPECT_NE(r.output.find(piece), std::string::npos) << piece << "\n" << r.Tail();
}

bool IsFile(const std::filesystem::path& p) { return std::filesystem::is_regular_file(p); }

// The Maintainer field as the package build decides it, the Debian way.
TEST(Package, MaintainerComesFromDebianVariablesElseTheDefault) {
    // The script includes the project's Maintainer.cmake, calls zelvik_package_maintainer with
    // "Zelvik developers" as the default and prints the result when run by cmake -P.
    testcommon::TTempFolder dir{"zelvik-maintainer"};
    const std::string script = dir.File("print.cmake");
    {
        std::ofstream out(script);
        out << "include(\"" ZELVIK_SOURCE_DIR "/src/app/data/Maintainer.cmake\")\n"
               "zelvik_package_maintainer(m \"Zelvik developers\")\n"
               "message(\"${m}\")\n";
    }
    // Rules traced by the cases: name plus bare address gives "name <address>"; no name and an
    // address already holding a name uses it whole; DEBFULLNAME overrides the name in DEBEMAIL and
    // keeps its address; no name and a bare address gives the default name with it; no DEBEMAIL
    // gives the default alone, even with a name.
    struct {
        std::vector<std::string> Env;
        const char* Maintainer;
    } const cases[] = {
        {{"DEBFULLNAME=Ana Nowak", "DEBEMAIL=ana@example.org"}, "Ana Nowak <ana@example.org>"},
        {{"DEBFULLNAME", "DEBEMAIL=Ana Nowak <ana@example.org>"}, "Ana Nowak <ana@example.org>"},
        {{"DEBFULLNAME=Jan Kowal", "DEBEMAIL=Ana Nowak <ana@example.org>"}, "Jan Kowal <ana@example.org>"},
        {{"DEBFULLNAME", "DEBEMAIL=ana@example.org"}, "Zelvik developers <ana@example.org>"},
        {{"DEBFULLNAME=Jan Kowal", "DEBEMAIL"}, "Zelvik developers"},
        {{"DEBFULLNAME", "DEBEMAIL"}, "Zelvik developers"},
    };
    for (const auto& c : cases) {
        const TChildRun r = RunChild({"cmake", "-P", script}, c.Env);
        EXPECT_EQ(r.exitCode, 0) << r.Tail();
        // Both environment entries are printed so a failure says which case it was.
        EXPECT_EQ(r.output, std::string(c.Maintainer) + "\n") << c.Env[0] << " " << c.Env[1];
    }
}

TEST(Package, HoldsTheProgramAndItsDesktopFilesAndRuns) {
    // An empty ZELVIK_CPACK_CONFIG means the build makes no package, so the test skips.
    if (std::string(ZELVIK_CPACK_CONFIG).empty())
        GTEST_SKIP() << "a sanitizer build makes no package; the plain build's suite builds and checks it";
    // The package is built from the build's own configuration into a folder
    // of the test, so the build folder and the machine stay as they were.
    testcommon::TTempFolder dir{"zelvik-app"};
    ASSERT_FALSE(dir.Path().empty());
    // The Maintainer variables are fixed so the package's Maintainer field and changelog signature
    // can be checked exactly.
    const TChildRun pack = RunChild({"cpack", "--config", ZELVIK_CPACK_CONFIG, "-B", dir.Path()},
                                    {"DEBFULLNAME=Ana Nowak", "DEBEMAIL=ana@example.org"});
    ASSERT_EQ(pack.exitCode, 0) << pack.Tail();

    const TChildRun arch = RunChild({"dpkg", "--print-architecture"});
    ASSERT_EQ(arch.exitCode, 0) << arch.Tail();
    // The name is zelvik_<version>_<arch>.deb with the architecture cut at the first newline:
    // "amd64\n" gives zelvik_<version>_amd64.deb.
    const std::string deb = dir.File("zelvik_" ZELVIK_VERSION "_" + arch.output.substr(0, arch.output.find('\n')) + ".deb");
    ASSERT_TRUE(IsFile(deb)) << deb << "\n" << pack.Tail();

    const TChildRun fields = RunChild({"dpkg-deb", "-f", deb, "Package", "Version", "Maintainer", "Depends"});
    ASSERT_EQ(fields.exitCode, 0) << fields.Tail();
    // Each field is matched with its trailing newline, so a version "1.2" would not pass inside
    // "1.2.3".
    EXPECT_NE(fields.output.find("Package: zelvik\n"), std::string::npos) << fields.output;
    EXPECT_NE(fields.output.find("Version: " ZELVIK_VERSION "\n"), std::string::npos) << fields.output;
    EXPECT_NE(fields.output.find("Maintainer: Ana Nowak <ana@example.org>\n"), std::string::npos) << fields.output;
    // Depends is matched by substring only, so version constraints around each package name do not
    // matter.
    for (const char* dep : {"libqt6widgets6", "fonts-dejavu-core", "fonts-liberation2", "qt6-translations-l10n"})
        EXPECT_NE(fields.output.find(dep), std::string::npos) << dep << "\n" << fields.output;

    const std::filesystem::path root = dir.File("root");
    // -x only extracts the files into the test's folder; nothing is installed.
    const TChildRun unpack = RunChild({"dpkg-deb", "-x", deb, root.string()});
    ASSERT_EQ(unpack.exitCode, 0) << unpack.Tail();
    for (const char* file : {"usr/bin/zelvik", "usr/share/applications/zelvik.desktop",
                             "usr/share/icons/hicolor/scalable/apps/zelvik.svg",
                             "usr/share/icons/hicolor/48x48/apps/zelvik.png",
                             "usr/share/metainfo/io.github.zelvik.Zelvik.metainfo.xml",
                             "usr/share/man/man1/zelvik.1.gz", "usr/share/doc/zelvik/copyright",
                             "usr/share/doc/zelvik/changelog.gz", "usr/share/doc/zelvik/README.md",
                             "usr/share/doc/zelvik/devices.md", "usr/share/doc/zelvik/capture-format.md",
                             "usr/share/doc/zelvik/sharing.md"})
        EXPECT_TRUE(IsFile(root / file)) << file;
    const std::string copyright = ReadFileBytes((root / "usr/share/doc/zelvik/copyright").string());
    EXPECT_EQ(copyright.rfind("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n", 0), 0u)
        << copyright;
    EXPECT_NE(copyright.find("License: Expat\n"), std::string::npos) << copyright;
    const TChildRun changelog = RunChild({"zcat", (root / "usr/share/doc/zelvik/changelog.gz").string()});
    // The same prefix test makes the changelog's first entry this version; the next check wants
    // the signature line with two spaces before its date.
    EXPECT_EQ(changelog.output.rfind("zelvik (" ZELVIK_VERSION ") ", 0), 0u) << changelog.Tail();
    EXPECT_NE(changelog.output.find("\n -- Ana Nowak <ana@example.org>  "), std::string::npos) << changelog.Tail();

    // Debian's own check: no error, and the hardening flags all there.
    const TChildRun lintian = RunChild({"lintian", "--tag-display-limit", "0", deb}, {}, std::chrono::seconds(240));
    EXPECT_EQ(lintian.exitCode, 0) << lintian.Tail();
    std::istringstream notes(lintian.output);
    for (std::string line; std::getline(notes, line);) {
        // No line may start with "E: ", and no line of any severity may mention hardening.
        EXPECT_NE(line.rfind("E: ", 0), 0u) << line;
        EXPECT_EQ(line.find("hardening"), std::string::npos) << line;
    }
    struct stat st {};
    ASSERT_EQ(::stat((root / "usr/bin/zelvik").c_str(), &st), 0);
    // S_IXOTH: the program must be executable by other users, not only its owner.
    EXPECT_TRUE(st.st_mode & S_IXOTH);

    // The display variables are given as bare names, as the other display-less runs do, so
    // --version is checked to work without a display.
    const TChildRun version =
        RunChild({(root / "usr/bin/zelvik").string(), "--version"}, {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
    EXPECT_EQ(version.exitCode, 0) << version.Tail();
    EXPECT_EQ(version.output, "zelvik " ZELVIK_VERSION "\n") << version.Tail();
}

}  // namespace
