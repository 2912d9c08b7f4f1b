// The settings file: the text reader over a table of files people and other programs write,
// the byte-exact writer, round trips, and the file places (beside the program, user folder)
// with failed writes that must keep the old file.
#include "app/settings_file.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/file_bytes.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_environment.h"
#include "widgets/theme.h"

namespace fs = std::filesystem;

namespace {

// Index of a colour key in SettingsValues::colours.
int ColourIndex(const std::string& key)
{
    for (int i = 0; i < kSettingsColourCount; ++i)
        if (key == kSettingsColourKeys[i])
            return i;
    ADD_FAILURE() << "no colour key " << key;
    return 0;
}

// Values every parse of the table starts from: plain greys, one folder, a plug-in folder.
SettingsValues StartValues()
{
    SettingsValues values;
    values.lightSetFolders = {"/old"};
    values.pluginFolder = "/plugins";
    values.launchAtStartup = false;
    for (int i = 0; i < kSettingsColourCount; ++i)
        values.colours[i] = SettingsRgb{i, i, i};
    return values;
}

struct ParseCase {
    const char* name;
    std::string text;
    std::vector<std::string> folders;
    std::string plugin;
    bool launch;
    std::vector<std::pair<std::string, SettingsRgb>> colours;  // the colours that change
};

void PrintTo(const ParseCase& c, std::ostream* os)
{
    *os << c.name;
}

class SettingsTextTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(SettingsTextTable, GivesTheExpectedValues)
{
    const ParseCase& c = GetParam();
    SettingsValues values = StartValues();
    ParseSettingsText(c.text, values);

    SettingsValues expected = StartValues();
    expected.lightSetFolders = c.folders;
    expected.pluginFolder = c.plugin;
    expected.launchAtStartup = c.launch;
    for (const auto& [key, rgb] : c.colours)
        expected.colours[ColourIndex(key)] = rgb;

    EXPECT_EQ(values.lightSetFolders, expected.lightSetFolders);
    EXPECT_EQ(values.pluginFolder, expected.pluginFolder);
    EXPECT_EQ(values.launchAtStartup, expected.launchAtStartup);
    for (int i = 0; i < kSettingsColourCount; ++i) {
        const SettingsRgb& got = values.colours[i];
        const SettingsRgb& want = expected.colours[i];
        EXPECT_TRUE(got == want) << kSettingsColourKeys[i] << ": " << got.red << ',' << got.green << ',' << got.blue
                                 << " expected " << want.red << ',' << want.green << ',' << want.blue;
    }
}

const ParseCase parseCases[] = {
    {"WrittenForm",
     "UmbraDir = /a\r\nUmbraDir = /b c\r\nplugDir = /p\r\nBstart = 1\r\nCbg = 1,2,3\r\n\r\n",
     {"/a", "/b c"},
     "/p",
     true,
     {{"Cbg", {1, 2, 3}}}},
    {"LfOnly", "UmbraDir = /a\nplugDir = /p\nCfg = 4,5,6\n", {"/a"}, "/p", false, {{"Cfg", {4, 5, 6}}}},
    {"CrOnly", "UmbraDir = /a\rplugDir = /p\rCfg = 4,5,6", {"/a"}, "/p", false, {{"Cfg", {4, 5, 6}}}},
    {"LastLineWithoutEnd", "COk = 9,9,9", {}, "/plugins", false, {{"COk", {9, 9, 9}}}},
    {"EmptyText", "", {}, "/plugins", false, {}},
    // Keys are whole keys before the first '=', not text anywhere in the line.
    {"KeyInsideFolder",
     "UmbraDir = /data/Cbg_old\r\nUmbraDir = /x/plugDir/y\r\n",
     {"/data/Cbg_old", "/x/plugDir/y"},
     "/plugins",
     false,
     {}},
    {"KeyInsideWordOrOtherText", "xCbg = 1,1,1\r\nmy plugDir = /q\r\nCbg2 = 3\r\n", {}, "/plugins", false, {}},
    {"KeysAreCaseSensitive", "cbg = 1,1,1\r\nPLUGDIR = /q\r\nbstart = 1\r\n", {}, "/plugins", false, {}},
    {"BlanksAroundKey", "  Cbg\t= 7,7,7\r\n", {}, "/plugins", false, {{"Cbg", {7, 7, 7}}}},
    {"LineWithoutEquals", "Cbg 1,2,3\r\nUmbraDir\r\n", {}, "/plugins", false, {}},
    {"RepeatedKeysLastWins",
     "plugDir = /p1\r\nplugDir = /p2\r\nCbut = 1\r\nCbut = 2\r\n",
     {},
     "/p2",
     false,
     {{"Cbut", {2, 2, 2}}}},
    {"FoldersAccumulate",
     "UmbraDir = /1\r\nCbg = 5\r\nUmbraDir = /2\r\nUmbraDir = /1\r\n",
     {"/1", "/2", "/1"},
     "/plugins",
     false,
     {{"Cbg", {5, 5, 5}}}},
    // Values: everything after the first '=', one leading blank dropped.
    {"EqualsInsideValue", "UmbraDir = /a=b/c=d\r\nplugDir = x=y\r\n", {"/a=b/c=d"}, "x=y", false, {}},
    {"NoBlankAfterEquals", "plugDir=/x\r\nUmbraDir=/y\r\n", {"/y"}, "/x", false, {}},
    {"TwoBlanksKeepOne", "plugDir =  /x\r\n", {}, " /x", false, {}},
    {"EmptyPluginFolder", "plugDir = \r\n", {}, "", false, {}},
    {"TrailingBlanksKept", "UmbraDir = /a \r\n", {"/a "}, "/plugins", false, {}},
    // Colours.
    {"OneNumberIsGrey", "Cinputbg = 62\r\n", {}, "/plugins", false, {{"Cinputbg", {62, 62, 62}}}},
    {"TwoNumbersRepeatTheSecond", "Cinputfg = 10,20\r\n", {}, "/plugins", false, {{"Cinputfg", {10, 20, 20}}}},
    {"ExtraNumbersIgnored", "Cinputsel = 1,2,3,4\r\n", {}, "/plugins", false, {{"Cinputsel", {1, 2, 3}}}},
    {"OutOfRangeClamped", "CE1bg = 256,300,-1\r\n", {}, "/plugins", false, {{"CE1bg", {255, 255, 0}}}},
    {"FractionsTruncated", "CE1fg = 12.9,-0.5,1e2\r\n", {}, "/plugins", false, {{"CE1fg", {12, 0, 100}}}},
    {"BlanksBeforeNumbers", "CE2bg =  1 , 2 , 3\r\n", {}, "/plugins", false, {{"CE2bg", {1, 2, 3}}}},
    // Channels that are not numbers keep the colour's current channel (CE2fg starts 8,8,8).
    {"NotANumberKeepsChannel", "CE2fg = abc,20,x\r\n", {}, "/plugins", false, {{"CE2fg", {8, 20, 8}}}},
    {"NanAndInfinityKeep", "CE2fg = nan,inf,1e999\r\n", {}, "/plugins", false, {}},
    {"EmptyColourKeeps", "CE2fg =\r\n", {}, "/plugins", false, {}},
    // The launch flag: a number truncated toward zero; not a number keeps the flag.
    {"BstartFraction", "Bstart = 0.9\r\n", {}, "/plugins", false, {}},
    {"BstartOne", "Bstart = 1\r\n", {}, "/plugins", true, {}},
    {"BstartMinusOnePointFive", "Bstart = -1.5\r\n", {}, "/plugins", true, {}},
    {"BstartNotANumberKeeps", "Bstart = 1\r\nBstart = abc\r\nBstart = nan\r\n", {}, "/plugins", true, {}},
};

INSTANTIATE_TEST_SUITE_P(Files, SettingsTextTable, ::testing::ValuesIn(parseCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Values with every field set, for the writer and the round trips.
SettingsValues SampleValues()
{
    SettingsValues values;
    values.lightSetFolders = {"/home/ann/lights", "/mnt/Grüße=2 "};
    values.pluginFolder = " /opt/plug ins";
    values.launchAtStartup = true;
    for (int i = 0; i < kSettingsColourCount; ++i)
        values.colours[i] = SettingsRgb{i * 20, 255 - i, i == 3 ? 0 : 7};
    return values;
}

TEST(SettingsTextWriter, WritesTheExactBytes)
{
    SettingsValues values;
    values.lightSetFolders = {"/a", "/b"};
    values.colours = {SettingsRgb{230, 230, 230},
                      {79, 79, 79},
                      {240, 170, 30},
                      {62, 62, 62},
                      {180, 180, 180},
                      {72, 72, 72},
                      {200, 200, 200},
                      {90, 90, 90},
                      {200, 200, 200},
                      {30, 30, 30},
                      {23, 23, 23}};
    EXPECT_EQ(FormatSettingsText(values), "UmbraDir = /a\r\n"
                                          "UmbraDir = /b\r\n"
                                          "plugDir = \r\n"
                                          "Bstart = 0\r\n"
                                          "Cinputfg = 230,230,230\r\n"
                                          "Cinputbg = 79,79,79\r\n"
                                          "Cinputsel = 240,170,30\r\n"
                                          "Cbg = 62,62,62\r\n"
                                          "Cfg = 180,180,180\r\n"
                                          "CE1bg = 72,72,72\r\n"
                                          "CE1fg = 200,200,200\r\n"
                                          "CE2bg = 90,90,90\r\n"
                                          "CE2fg = 200,200,200\r\n"
                                          "Cbut = 30,30,30\r\n"
                                          "COk = 23,23,23\r\n"
                                          "\r\n");
}

TEST(SettingsTextWriter, ReadBackGivesTheSameValuesAndTheSameBytes)
{
    const SettingsValues written = SampleValues();
    const std::string first = FormatSettingsText(written);
    SettingsValues read = StartValues();
    ParseSettingsText(first, read);
    EXPECT_EQ(read.lightSetFolders, written.lightSetFolders);
    EXPECT_EQ(read.pluginFolder, written.pluginFolder);
    EXPECT_EQ(read.launchAtStartup, written.launchAtStartup);
    for (int i = 0; i < kSettingsColourCount; ++i)
        EXPECT_TRUE(read.colours[i] == written.colours[i]) << kSettingsColourKeys[i];
    EXPECT_EQ(FormatSettingsText(read), first);
}

TEST(SettingsTextWriter, AFolderWithALineBreakIsCutThere)
{
    SettingsValues values = SampleValues();
    values.lightSetFolders = {"/a\nCbg = 1,1,1"};
    SettingsValues read = values;
    ParseSettingsText(FormatSettingsText(values), read);
    EXPECT_EQ(read.lightSetFolders, std::vector<std::string>{"/a"});
    EXPECT_TRUE(read.colours[ColourIndex("Cbg")] == values.colours[ColourIndex("Cbg")]);
}

// ---- Files --------------------------------------------------------------------------------

void WriteBytes(const fs::path& file, const std::string& bytes)
{
    std::ofstream(file, std::ios::binary) << bytes;
}

wxString Wx(const fs::path& p)
{
    return wxString::FromUTF8(p.string());
}

// Every test runs in a fresh copy of the test program (tests/support/test_environment.h) whose
// user configuration folder (XDG_CONFIG_HOME) is inside a temporary folder of its own, and
// where TESSAVANT_SETTINGS_DIR, which the app tests set for the whole program, is not set; the
// environment may not change while the toolkit's threads run. Each starts from the default
// settings and leaves the globals as it found them.
class SettingsFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!testsupport::InFreshCopy())
            return;  // the test program only starts the copy
        saved_ = CurrentSettings();
        savedCurrent_ = currentLightSetFolder;
        SetDefaultThemeColours();
        ApplySettings(WithDefaultColours({}));
        currentLightSetFolder.clear();
    }
    void TearDown() override
    {
        if (!testsupport::InFreshCopy())
            return;
        ApplySettings(saved_);
        currentLightSetFolder = savedCurrent_;
    }
    // In the test program: runs the test in its copy and returns true (the test is done there).
    // With `fixedFolder`, TESSAVANT_SETTINGS_DIR names that folder inside the temporary one.
    // In the copy: false, and the test goes on.
    static bool RanInACopy(const char* fixedFolder = nullptr)
    {
        if (testsupport::InFreshCopy())
            return false;
        testsupport::TempDir temp("tessavant-settings");
        testsupport::RunInFreshCopy({"XDG_CONFIG_HOME=" + (temp.Path() / "config").string(),
                                     fixedFolder ? "TESSAVANT_SETTINGS_DIR=" + (temp.Path() / fixedFolder).string()
                                                 : "TESSAVANT_SETTINGS_DIR"});
        return true;
    }
    static SettingsValues WithDefaultColours(SettingsValues values)
    {
        values.colours = CurrentSettings().colours;
        return values;
    }

    // The copy's temporary folder, which holds the user configuration folder.
    static fs::path Root() { return fs::path(std::getenv("XDG_CONFIG_HOME")).parent_path(); }
    static fs::path exeDir() { return Root() / "bin"; }
    static fs::path userFile() { return Root() / "config" / "tessavant" / "wmE.ini"; }

private:
    SettingsValues saved_;
    wxString savedCurrent_;
};

TEST_F(SettingsFiles, EncodingsAndByteOrderMarksReadLikeTheWrittenForm)
{
    if (RanInACopy())
        return;
    struct Encoded {
        const char* name;
        std::string bytes;
    };
    const char utf16Raw[] = "\xFF\xFE"
                            "C\0b\0g\0 \0=\0 \0"
                            "1\0,\0"
                            "2\0,\0"
                            "3\0\r\0\n\0"
                            "U\0m\0b\0r\0a\0D\0i\0r\0 \0=\0 \0/\0\xFC\0\n\0";
    const std::string utf16le(utf16Raw, sizeof utf16Raw - 1);
    const Encoded files[] = {
        {"Utf8", "Cbg = 1,2,3\r\nUmbraDir = /\xC3\xBC\r\n"},
        {"Utf8Bom", "\xEF\xBB\xBF"
                    "Cbg = 1,2,3\nUmbraDir = /\xC3\xBC\n"},
        {"Latin1", "Cbg = 1,2,3\rUmbraDir = /\xFC\r"},
        {"Utf16LeBom", utf16le},
    };
    for (const Encoded& f : files) {
        SCOPED_TRACE(f.name);
        fs::create_directories(exeDir());
        WriteBytes(exeDir() / "wmE.ini", f.bytes);
        currentLightSetFolder.clear();
        wxString message;
        ASSERT_EQ(ReadSettingsFile(Wx(exeDir() / "wmE.ini"), message), SettingsReadResult::read) << message;
        EXPECT_EQ(Cbg, wxColour(1, 2, 3));
        ASSERT_EQ(lightSetFolders.size(), 1u);
        EXPECT_EQ(lightSetFolders[0], wxString::FromUTF8("/\xC3\xBC"));
        EXPECT_EQ(currentLightSetFolder, lightSetFolders[0]);  // exactly one folder
    }
}

TEST_F(SettingsFiles, TwoFoldersLeaveTheCurrentFolderAlone)
{
    if (RanInACopy())
        return;
    fs::create_directories(exeDir());
    WriteBytes(exeDir() / "wmE.ini", "UmbraDir = /1\r\nUmbraDir = /2\r\n");
    wxString message;
    ASSERT_EQ(ReadSettingsFile(Wx(exeDir() / "wmE.ini"), message), SettingsReadResult::read);
    EXPECT_EQ(lightSetFolders.size(), 2u);
    EXPECT_TRUE(currentLightSetFolder.empty());
    // Saving (the configuration dialog's OK) makes the first one current.
    wxString notice;
    ASSERT_TRUE(SaveSettings(Wx(exeDir()), message, notice)) << message;
    EXPECT_EQ(currentLightSetFolder, "/1");
}

TEST_F(SettingsFiles, MissingFileChangesNothingAndUndecodableFileFails)
{
    if (RanInACopy())
        return;
    wxString message;
    const SettingsValues before = CurrentSettings();
    EXPECT_EQ(LoadSettings(Wx(exeDir()), message), SettingsReadResult::noFile);
    EXPECT_EQ(FormatSettingsText(CurrentSettings()), FormatSettingsText(before));
    EXPECT_EQ(SettingsFileInUse(), Wx(exeDir() / "wmE.ini"));

    fs::create_directories(exeDir());
    WriteBytes(exeDir() / "wmE.ini", std::string("\xFF\xFE"
                                                 "C\0b",
                                                 5));  // odd UTF-16 length
    EXPECT_EQ(LoadSettings(Wx(exeDir()), message), SettingsReadResult::failed);
    EXPECT_NE(message.Find("wmE.ini"), wxNOT_FOUND) << message;
    EXPECT_EQ(FormatSettingsText(CurrentSettings()), FormatSettingsText(before));
}

TEST_F(SettingsFiles, WriteReadWriteIsStableAndDropsNothing)
{
    if (RanInACopy())
        return;
    ApplySettings(SampleValues());
    wxString message;
    wxString notice;
    fs::create_directories(exeDir());
    ASSERT_TRUE(SaveSettings(Wx(exeDir()), message, notice)) << message;
    EXPECT_TRUE(notice.empty());
    const std::string first = testsupport::ReadWholeFile(exeDir() / "wmE.ini");
    EXPECT_EQ(first, FormatSettingsText(SampleValues()));

    SetDefaultThemeColours();
    ApplySettings(WithDefaultColours({}));
    ASSERT_EQ(LoadSettings(Wx(exeDir()), message), SettingsReadResult::read) << message;
    EXPECT_TRUE(launchAtStartup);
    ASSERT_TRUE(SaveSettings(Wx(exeDir()), message, notice)) << message;
    EXPECT_EQ(testsupport::ReadWholeFile(exeDir() / "wmE.ini"), first);
}

// A folder the program cannot write: the settings go to the user's folder, and that file is
// read first from then on. Simulated by a program folder that is a file, which even the
// superuser cannot write into.
TEST_F(SettingsFiles, UnwritableProgramFolderSavesToTheUserFolder)
{
    if (RanInACopy())
        return;
    WriteBytes(Root() / "bin", "not a folder");
    wxString message;
    ASSERT_EQ(LoadSettings(Wx(exeDir()), message), SettingsReadResult::noFile);
    Cbut = wxColour(1, 2, 3);
    wxString notice;
    ASSERT_TRUE(SaveSettings(Wx(exeDir()), message, notice)) << message;
    EXPECT_NE(notice.Find(Wx(userFile())), wxNOT_FOUND) << notice;
    EXPECT_EQ(testsupport::ReadWholeFile(userFile()), FormatSettingsText(CurrentSettings()));
    EXPECT_EQ(testsupport::ReadWholeFile(Root() / "bin"), "not a folder");

    // A later start with a writable program folder and a file there still reads the user's.
    fs::remove(Root() / "bin");
    fs::create_directories(exeDir());
    WriteBytes(exeDir() / "wmE.ini", "Cbut = 9,9,9\r\n");
    Cbut = wxColour(0, 0, 0);
    ASSERT_EQ(LoadSettings(Wx(exeDir()), message), SettingsReadResult::read);
    EXPECT_EQ(Cbut, wxColour(1, 2, 3));
    EXPECT_EQ(SettingsFileInUse(), Wx(userFile()));
}

TEST_F(SettingsFiles, AFolderNamedByTheEnvironmentHoldsTheOnlyFile)
{
    if (RanInACopy("fixed"))
        return;
    fs::create_directories(exeDir());
    WriteBytes(exeDir() / "wmE.ini", "Cbg = 9,9,9\r\n");
    const fs::path fixed = Root() / "fixed";
    fs::create_directories(fixed);
    WriteBytes(fixed / "wmE.ini", "Cbg = 1,1,1\r\n");
    wxString message;
    wxString notice;
    ASSERT_EQ(LoadSettings(Wx(exeDir()), message), SettingsReadResult::read);
    EXPECT_EQ(Cbg, wxColour(1, 1, 1));
    Cbg = wxColour(2, 2, 2);
    ASSERT_TRUE(SaveSettings(Wx(exeDir()), message, notice)) << message;
    EXPECT_EQ(testsupport::ReadWholeFile(fixed / "wmE.ini"), FormatSettingsText(CurrentSettings()));
    EXPECT_EQ(testsupport::ReadWholeFile(exeDir() / "wmE.ini"), "Cbg = 9,9,9\r\n");
}

// A write that fails part way (here the file-size limit, which binds the superuser too) reports
// and keeps the old file whole, beside the program and in the user folder alike.
TEST_F(SettingsFiles, FailedWriteKeepsTheOldFileAndReports)
{
    if (RanInACopy())
        return;
    fs::create_directories(exeDir());
    const std::string old = "Cbg = 1,2,3\r\n";
    WriteBytes(exeDir() / "wmE.ini", old);
    wxString message;
    ASSERT_EQ(LoadSettings(Wx(exeDir()), message), SettingsReadResult::read);

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    wxString notice;
    const bool saved_ok = SaveSettings(Wx(exeDir()), message, notice);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_FALSE(saved_ok);
    EXPECT_NE(message.Find("wmE.ini"), wxNOT_FOUND) << message;
    EXPECT_TRUE(notice.empty());
    EXPECT_EQ(testsupport::ReadWholeFile(exeDir() / "wmE.ini"), old);
    EXPECT_FALSE(fs::exists(userFile()));
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(exeDir()))
        left.push_back(entry.path());
    EXPECT_EQ(left.size(), 1u) << "temporary files left behind";
}

}  // namespace
