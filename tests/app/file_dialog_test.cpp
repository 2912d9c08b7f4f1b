// Where the file dialogs start. The folder memory on its own: the first folders from the
// user's XDG folders (the home folder when they are missing; the user is the one the app tests
// run as, app_test_environment.cpp), a folder the settings give, the last folder per kind.
// Then the real main window's five file dialogs, each seen through the toolkit's dialog hook
// before it is answered: the first time in the user's pictures, videos or home folder, never
// in the program's own folder, and afterwards in the folder of the last file chosen with that
// kind of dialog.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "app/dialog_folders.h"
#include "app/settings_file.h"
#include "tests/app/main_window_support.h"
#include "tests/video/video_test_support.h"
#include "video/player/video_player_dialog.h"
#include "widgets/icon_button.h"
#include "widgets/image_strip.h"

namespace {

namespace fs = std::filesystem;
using apptest::DialogAnswers;
using apptest::MainWindow;
using apptest::ScratchFolder;

// The value of an environment variable the app tests' start sets (app_test_environment.cpp).
std::string ProgramVariable(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        ADD_FAILURE() << name << " is not set: the app tests' start sets it";
    return value ? value : "";
}

// The user the app tests run as, whose HOME and XDG_CONFIG_HOME are empty folders of the test
// program's own (set at its start, before the toolkit read them): here its user-dirs.dirs names
// the pictures folder "Bilder" and the videos folder "Filme" (made when `makeFolders`; named
// but missing otherwise). Both go at the end, with the file.
struct ScratchUser {
    explicit ScratchUser(bool makeFolders = true)
        : home(ProgramVariable("HOME")), config(ProgramVariable("XDG_CONFIG_HOME")), pictures(home + "/Bilder"),
          videos(home + "/Filme")
    {
        fs::create_directories(config);
        fs::create_directories(home);
        std::ofstream(fs::path(config) / "user-dirs.dirs")
            << "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n"
               "XDG_VIDEOS_DIR=\"$HOME/Filme\"\n";
        if (makeFolders) {
            fs::create_directories(pictures);
            fs::create_directories(videos);
        }
    }
    ~ScratchUser()
    {
        std::error_code ignored;
        fs::remove_all(pictures, ignored);
        fs::remove_all(videos, ignored);
        fs::remove(fs::path(config) / "user-dirs.dirs", ignored);
    }
    ScratchUser(const ScratchUser&) = delete;
    ScratchUser& operator=(const ScratchUser&) = delete;

    std::string home, config, pictures, videos;
};

TEST(DialogFolders, FirstFoldersAreTheUsersPicturesVideosAndHome)
{
    {
        ScratchUser user;
        EXPECT_EQ(FirstDialogFolder(FileDialogKind::Image), user.pictures);
        EXPECT_EQ(FirstDialogFolder(FileDialogKind::Video), user.videos);
        for (FileDialogKind kind :
             {FileDialogKind::IndividualObject, FileDialogKind::TransformedObject, FileDialogKind::Mdd})
            EXPECT_EQ(FirstDialogFolder(kind), user.home);
    }
    {
        ScratchUser user(false);  // named in user-dirs.dirs, but not there
        EXPECT_EQ(FirstDialogFolder(FileDialogKind::Image), user.home);
        EXPECT_EQ(FirstDialogFolder(FileDialogKind::Video), user.home);
    }
}

// Each kind remembers its own last folder; a folder the settings give is where the image
// dialog starts until a file is chosen with it, and again when the settings change it; a
// remembered folder that is gone is passed over.
TEST(DialogFolders, EachKindStartsWhereItsLastDialogEnded)
{
    ScratchUser user;
    ScratchFolder elsewhere("dialog-memory-elsewhere");
    const std::string settingsFolder = (elsewhere.path / "lights").string();
    const std::string other = (elsewhere.path / "other").string();
    fs::create_directories(settingsFolder);
    fs::create_directories(other);
    DialogFolders folders;

    EXPECT_EQ(folders.StartFolder(FileDialogKind::Image), user.pictures);
    EXPECT_EQ(folders.StartFolder(FileDialogKind::Image, settingsFolder), settingsFolder);
    folders.Remember(FileDialogKind::Image, elsewhere.File("face.png"));
    EXPECT_EQ(folders.StartFolder(FileDialogKind::Image), elsewhere.path.string());
    EXPECT_EQ(folders.StartFolder(FileDialogKind::Video), user.videos) << "kinds are apart";
    EXPECT_EQ(folders.StartFolder(FileDialogKind::Mdd), user.home);

    // A file chosen in a dialog that started with the settings' folder.
    folders.Remember(FileDialogKind::Image, other + "/b.jpg", settingsFolder);
    EXPECT_EQ(folders.StartFolder(FileDialogKind::Image, settingsFolder), other);
    // The settings name another folder: it takes over.
    EXPECT_EQ(folders.StartFolder(FileDialogKind::Image, user.home), user.home);

    // Nothing chosen, nothing remembered.
    folders.Remember(FileDialogKind::Image, "", settingsFolder);
    EXPECT_EQ(folders.StartFolder(FileDialogKind::Image, settingsFolder), other);
    // The remembered folder was removed: the settings' folder again.
    fs::remove_all(other);
    EXPECT_EQ(folders.StartFolder(FileDialogKind::Image, settingsFolder), settingsFolder);
}

// The folder the last file dialog shown started in.
std::string StartedIn(const DialogAnswers& dialogs)
{
    return dialogs.shown.empty() ? std::string() : dialogs.shown.back().directory;
}

// The main window's five file dialogs, opened by their commands: each starts in the user's
// folder of its kind the first time (whatever another kind chose meanwhile), and in the folder
// of the file last chosen with it afterwards. The image dialog keeps a folder the settings give.
TEST(MainWindowFileDialogs, StartInTheUsersFoldersThenWhereTheLastOfTheirKindEnded)
{
    ScratchUser user;
    const wxString savedLightSetFolder = currentLightSetFolder;
    currentLightSetFolder.clear();
    ScratchFolder elsewhere("dialog-window-elsewhere");
    std::string error;
    testmedia::IndexedClip recipe = videotest::IndexedClipOf("libx264", "mp4", "25", 64, 48, 3);
    const std::string clip = videotest::MadeClip(recipe);
    ASSERT_FALSE(clip.empty());
    {
        MainWindow window;
        MyFrame* f = window.frame;
        DialogAnswers dialogs;
        const std::string programFolder = fs::current_path().string();

        // Images: a photograph from elsewhere, then the dialog again.
        const std::vector<std::string> photos = apptest::ThreePhotographs(elsewhere);
        ASSERT_EQ(photos.size(), 3u);
        dialogs.ChooseFile(photos[2]);  // the mirrored astronaut, written into `elsewhere`
        MainWindow::ClickControl(f->imageStrip->addButton);
        EXPECT_EQ(StartedIn(dialogs), user.pictures);
        ASSERT_EQ(sourceImages.size(), 1u);
        dialogs.Cancel();
        MainWindow::ClickControl(f->imageStrip->addButton);
        EXPECT_EQ(StartedIn(dialogs), elsewhere.path.string());

        // Videos: the user's videos folder first, then the clip's folder.
        dialogs.ChooseFile(clip);
        window.Click(idOpenVideo);
        EXPECT_EQ(StartedIn(dialogs), user.videos);
        ASSERT_TRUE(f->videoPlayer->video.loaded);
        dialogs.Cancel();
        window.Click(idOpenVideo);
        EXPECT_EQ(StartedIn(dialogs), fs::path(clip).parent_path().string());

        // Save Individual Object: home, then where the face was saved.
        apptest::PutMatchedImageWithoutModels(f);
        dialogs.ChooseFile(elsewhere.File("face.png"));
        dialogs.Press(wxID_OK);
        window.Click(idSaveIndividualObject);
        EXPECT_EQ(dialogs.shown.at(dialogs.shown.size() - 2).directory, user.home);
        EXPECT_TRUE(fs::exists(elsewhere.File("OBJ_face.obj")));
        dialogs.Cancel();
        window.Click(idSaveIndividualObject);
        EXPECT_EQ(StartedIn(dialogs), elsewhere.path.string());

        // Save Transformed Obj: home, then the folder chosen (one message closes the export,
        // whatever it says).
        apptest::PutMergedResultWithoutModels();
        const fs::path out = elsewhere.path / "out";
        fs::create_directories(out);
        dialogs.ChooseFile((out / "head.obj").string());
        dialogs.Press(wxID_OK);
        window.Click(idSaveTransformedObj);
        EXPECT_EQ(dialogs.shown.at(dialogs.shown.size() - 2).directory, user.home);
        dialogs.Cancel();
        window.Click(idSaveTransformedObj);
        EXPECT_EQ(StartedIn(dialogs), out.string());

        // The MDD file of the tracking, asked by the player: home, then the folder chosen (the
        // colour clip has no face: one message says so).
        VideoPlayerDialog* player = f->videoPlayer;
        ASSERT_TRUE(WaitFor([&] { return player->IsShownOnScreen(); }));
        dialogs.ChooseFile(elsewhere.File("take.mdd"));
        dialogs.Press(wxID_OK);
        MainWindow::RealClick(player->trackButton);
        window.Settle();
        EXPECT_EQ(dialogs.shown.at(dialogs.shown.size() - 2).directory, user.home);
        dialogs.Cancel();
        MainWindow::RealClick(player->trackButton);
        window.Settle();
        EXPECT_EQ(StartedIn(dialogs), elsewhere.path.string());
        player->Close();

        for (const apptest::ShownDialog& shown : dialogs.shown) {
            if (shown.kind == "file") {
                EXPECT_NE(shown.directory, programFolder) << shown.message;
            }
        }
        EXPECT_EQ(dialogs.unexpected, 0);
    }
    {
        // A folder the settings give: the image dialog's first folder.
        currentLightSetFolder = wxString::FromUTF8(elsewhere.path.string());
        MainWindow window;
        DialogAnswers dialogs;
        dialogs.Cancel();
        MainWindow::ClickControl(window.frame->imageStrip->addButton);
        EXPECT_EQ(StartedIn(dialogs), elsewhere.path.string());
        EXPECT_EQ(dialogs.unexpected, 0);
    }
    currentLightSetFolder = savedLightSetFolder;
}

}  // namespace
