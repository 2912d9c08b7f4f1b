// MyFrame: construction, menus, command table, the layout of the controls and the image rows,
// and painting.
#include "app/my_frame.h"
#include "app/program_state.h"

#include <dlfcn.h>

#include <algorithm>
#include <exception>

#include <wx/bmpbuttn.h>
#include <wx/log.h>
#include <wx/dcclient.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>

#include "app/about_dialog.h"
#include "app/config_dialog.h"
#include "app/program_globals.h"
#include "core/file_names.h"
#include "face/face_match.h"
#include "face/face_uvs.h"
#include "face/video_pipeline.h"
#include "video/player/video_player_dialog.h"
#include "view3d/gl_canvas.h"
#include "widgets/control_conventions.h"
#include "widgets/icon_button.h"
#include "widgets/image_strip.h"
#include "widgets/popup_chooser.h"
#include "widgets/skin_bitmaps.h"
#include "widgets/theme.h"
#include "widgets/value_slider.h"

wxBEGIN_EVENT_TABLE(MyFrame, wxFrame)
    EVT_PAINT(MyFrame::OnPaint)
    EVT_SIZE(MyFrame::OnSize)
    EVT_MENU(wxID_ABOUT, MyFrame::OnAbout)
    EVT_MENU(idMenuConfiguration, MyFrame::OnConfiguration)
    EVT_MENU(idAddImageOrMatchCurrent, MyFrame::OnAddImage)
    EVT_BUTTON(idAddImageOrMatchCurrent, MyFrame::OnMatchCurrent)
    EVT_BUTTON(idRegenerateTexture, MyFrame::OnRegenerateTexture)
    EVT_BUTTON(idCalculateMerge, MyFrame::OnCalculateMerge)
    EVT_BUTTON(idSaveIndividualObject, MyFrame::OnSaveIndividualObject)
    EVT_COMBOBOX(idTextureSizeChooser, MyFrame::OnTextureSize)
    EVT_MY_SLIDER_CHANGED(idRadiusSlider, MyFrame::OnRadius)
    EVT_MY_SLIDER_CHANGED(idOpacitySlider, MyFrame::OnOpacity)
    EVT_BUTTON(idResultButton, MyFrame::OnResultButton)
    EVT_BUTTON(idSaveTransformedObj, MyFrame::OnSaveTransformedObj)
    EVT_BUTTON(idMatchAll, MyFrame::OnMatchAll)
    EVT_BUTTON(idOpenVideo, MyFrame::ON_OpenVideo)
    EVT_BUTTON(idVideoSnap, MyFrame::OnVideoSnap)
    EVT_BUTTON(idVideoTrack, MyFrame::OnVideoTrack)
wxEND_EVENT_TABLE()

namespace {

// Section labels: 9-point Swiss font, Cfg on Cbg, fitted to the text.
wxStaticText* MakeLabel(wxWindow* parent, const wxString& text)
{
    auto* label = new wxStaticText(parent, wxID_ANY, text, wxPoint(0, 0), wxDefaultSize, wxBORDER_NONE, "staticText");
    label->SetFont(wxFont(9, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false));
    label->SetForegroundColour(Cfg);
    label->SetBackgroundColour(Cbg);
    label->SetSize(label->GetBestSize());
    return label;
}

MyXIcns* MakeCommandButton(wxWindow* parent, int id, const wxString& text, const wxPoint& pos)
{
    auto* button = new MyXIcns(parent, id, Skin(skinBitmaps.filebutton_mo), text, pos, wxSize(200, 17), wxBORDER_NONE,
                               wxDefaultValidator, "button");
    button->SetForegroundColour(Cinputfg);
    button->SetBackgroundColour(Cbg);
    return button;
}

// Width of a slider's value box: 50 pixels, wider only when the largest value of its span
// ("10000", "1.00") would not fit in the control font with the text box's own margins.
int ValueBoxWidth(wxWindow* window, double range)
{
    wxClientDC dc(window);
    dc.SetFont(ControlFont(8));
    constexpr int kBoxWidth = 50;
    constexpr int kBoxMargins = 12;
    return std::max(kBoxWidth, dc.GetTextExtent(FormatSliderValue(range, SliderDecimals(range))).x + kBoxMargins);
}

MySliderNew* MakeSlider(wxWindow* parent, int id, double range, double value)
{
    const double boxWidth = ValueBoxWidth(parent, range);
    auto* slider = new MySliderNew(parent, id, wxNullBitmap, 4096, boxWidth, wxPoint(120, 36), wxSize(200, 15),
                                   wxBORDER_NONE, wxDefaultValidator, "button");
    slider->SetBackgroundColour(Cinputbg);
    slider->minimum = 0;
    slider->range = range;
    slider->barColour[0] = 60;
    slider->barColour[1] = 110;
    slider->barColour[2] = 60;
    if (value >= 0)
        slider->SetValue(value);
    return slider;
}

MyPopupNew* MakeChooser(wxWindow* parent, int id, const wxArrayString& items, int listFontSize)
{
    std::vector<wxString> texts(items.begin(), items.end());
    auto* chooser = new MyPopupNew(parent, id, wxNullBitmap, 0, 8, static_cast<int>(texts.size()),
                                   texts.empty() ? nullptr : texts.data(), wxPoint(120, 53), wxSize(200, 15),
                                   wxBORDER_NONE | 0x40, wxDefaultValidator, wxEmptyString);
    chooser->SetForegroundColour(Cinputfg);
    chooser->SetBackgroundColour(Cinputbg);
    chooser->fontSize = listFontSize;
    chooser->hoverColour = wxColour(240, 150, 20);
    return chooser;
}

// GTK draws the title of an open menu in its theme's hover colour (a blue), whatever colours the
// bar has: on the bar's Cinputbg that blue is hard to read in every scheme. A style of the
// program's own for every menu bar gives it `colour` instead. wxWidgets has no call for it:
// GTK's style functions are looked up at run time, as the dark theme variant's setting is
// (app/my_app.cpp); no GTK header is needed. Made again for every window; one style serves.
void ColourOpenMenuTitles(const wxColour& colour)
{
    using NewProvider = void* (*)();
    using LoadData = int (*)(void*, const char*, long, void**);
    using DefaultScreen = void* (*)();
    using AddForScreen = void (*)(void*, void*, unsigned);
    static const auto newProvider = reinterpret_cast<NewProvider>(dlsym(RTLD_DEFAULT, "gtk_css_provider_new"));
    static const auto loadData = reinterpret_cast<LoadData>(dlsym(RTLD_DEFAULT, "gtk_css_provider_load_from_data"));
    static const auto defaultScreen = reinterpret_cast<DefaultScreen>(dlsym(RTLD_DEFAULT, "gdk_screen_get_default"));
    static const auto addForScreen =
        reinterpret_cast<AddForScreen>(dlsym(RTLD_DEFAULT, "gtk_style_context_add_provider_for_screen"));
    if (!newProvider || !loadData || !defaultScreen || !addForScreen)
        return;
    static void* provider = nullptr;
    if (provider == nullptr) {
        void* screen = defaultScreen();
        if (screen == nullptr)
            return;
        provider = newProvider();
        constexpr unsigned kUserPriority = 800;  // GTK_STYLE_PROVIDER_PRIORITY_USER: over the theme's
        addForScreen(screen, provider, kUserPriority);
    }
    const std::string css = wxString::Format("menubar > menuitem:hover { color: rgb(%d, %d, %d); }", colour.Red(),
                                             colour.Green(), colour.Blue())
                                .utf8_string();
    loadData(provider, css.c_str(), -1, nullptr);
}

}  // namespace

MyFrame::MyFrame(const wxString& title)
    : wxFrame(nullptr, wxID_ANY, title, wxPoint(20, 20), wxSize(kMinFrameWidth, kMinFrameHeight), wxDEFAULT_FRAME_STYLE,
              "frame")
{
    // The model sessions open while the window is built (and while the first user looks at it).
    modelWarmUp = std::make_unique<ModelWarmUp>();
    // Built before the settings are read, so that reading loads it; hidden between uses.
    configDialog = new MyConfigDialog(this, wxID_ANY, "Config", wxDefaultPosition, wxSize(450, 580),
                                      wxDEFAULT_DIALOG_STYLE, "ConfigDialog");
    LoadSettings();

    SetDropTarget(new MyFileDropTarget(this));
    SetFont(wxFont(8, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, true));
    CreateControls();
    videoPlayer = new VideoPlayerDialog(this, "Video Player");  // hidden until a video is opened

    // The table every baked texture is laid out in; read from the working folder.
    std::string uvError;
    FaceUvTable uvs = LoadFaceUvs(kFaceUvTable, &uvError);
    faceUvU = std::move(uvs.u);
    faceUvV = std::move(uvs.v);
    if (!uvError.empty())
        wxLogWarning("%s", wxString::FromUTF8(uvError));
    CreateMenus();

    SetSizeHints(kMinFrameWidth, kMinFrameHeight);
    constructed_ = true;
    LayoutControls();
}

MyFrame::~MyFrame() = default;

void MyFrame::LoadSettings()
{
    exeDir = ExecutableFolder();
    LoadSettingsAtStart(configDialog, exeDir);
}

void MyFrame::OnConfiguration(wxCommandEvent&)
{
    exeDir = ExecutableFolder();
    if (RunConfiguration(configDialog, exeDir))
        Refresh(true);
}

void MyFrame::OnAbout(wxCommandEvent&)
{
    ShowAboutBox(this);
}

void MyFrame::CreateControls()
{
    ViewScene scene;
    scene.images = &sourceImages;
    scene.currentImage = &currentImage;
    scene.mergedFace = &ObjectResult;
    glCanvas = new WMGLCanvas(this, scene, wxID_ANY, wxPoint(250, 25), wxSize(700, 700));
    glCanvas->SetDropTarget(new MyFileDropTarget(this));

    resultButton = new MyResultButton(this, idResultButton, wxEmptyString, wxPoint(0, 0), wxSize(160, 160),
                                      wxBORDER_NONE, wxDefaultValidator, "button");
    resultButton->SetForegroundColour(Cfg);
    resultButton->SetBackgroundColour(Cbg);
    sourceImagesLabel = MakeLabel(this, "Source Images");

    imageStrip = new MyImageScroll(this, wxID_ANY, wxPoint(10, 25), wxSize(200, 700), wxBORDER_NONE);
    // The strip paints a panel behind each of these records, highlights the selected one and
    // scrolls as far as they reach.
    imageStrip->images = &sourceImages;
    imageStrip->addButton->Bind(wxEVT_BUTTON, &MyFrame::OnAddImage, this);
    imageStrip->SetDropTarget(new MyFileDropTarget(this));
    imageStrip->SetVirtualSize(200, 1000);
    imageStrip->SetScrollbars(0, 20, 0, 1, 0, 0, false);

    individualLabel = MakeLabel(this, "Process individual Images");
    matchCurrentButton = MakeCommandButton(this, idAddImageOrMatchCurrent, "Match Current", wxPoint(1060, 10));
    matchAllButton = MakeCommandButton(this, idMatchAll, "Match All", wxPoint(1060, 10));
    regenerateButton = MakeCommandButton(this, idRegenerateTexture, "Regenerate Texture", wxPoint(1060, 10));
    saveIndividualButton = MakeCommandButton(this, idSaveIndividualObject, "Save Individual Object", wxPoint(1060, 10));
    mergeLabel = MakeLabel(this, "Process Merge");
    calculateMergeButton = MakeCommandButton(this, idCalculateMerge, "Calculate Merge", wxPoint(1060, 10));
    exportLabel = MakeLabel(this, "Export");
    bodyModelChooser = MakeChooser(this, wxID_ANY, wxArrayString(), 2);
    bodyModelChooser->SetPosition(wxPoint(200, 17));
    FillBodyModelChooser();
    saveTransformedButton = MakeCommandButton(this, idSaveTransformedObj, "Save Transformed Obj", wxPoint(1060, 10));

    opacityLabel = MakeLabel(this, "Opacity");
    opacitySlider = MakeSlider(this, idOpacitySlider, 1, 1);
    radiusLabel = MakeLabel(this, "Radius");
    radiusSlider = MakeSlider(this, idRadiusSlider, 200, 50);
    textureSizeLabel = MakeLabel(this, "Project Texture Size");
    openVideoButton = MakeCommandButton(this, idOpenVideo, "Open Video Player", wxPoint(1060, 200));
    textureSizeSlider = MakeSlider(this, wxID_ANY, kLargestTextureSide, -1);
    textureSizeSlider2 = MakeSlider(this, wxID_ANY, kLargestTextureSide, -1);

    wxArrayString sizes;
    for (int side : kTextureSides)
        sizes.Add(wxString::Format("%dx%d", side, side));
    textureSizeChooser = MakeChooser(this, idTextureSizeChooser, sizes, 3);
    // The chooser shows the side the sliders hold.
    const int* defaultSide = std::find(std::begin(kTextureSides), std::end(kTextureSides), kDefaultTextureSide);
    textureSizeChooser->chosenIndex = static_cast<int>(defaultSide - std::begin(kTextureSides));
    textureSizeChooser->PutChosenText();
    textureSizeSlider->SetValue(kDefaultTextureSide);
    textureSizeSlider2->SetValue(kDefaultTextureSide);
}

void MyFrame::FillBodyModelChooser()
{
    for (const wxString& path : bodyModelPaths)
        bodyModelChooser->listWindow->items.Add(wxString::FromUTF8(FileNameOf(path.utf8_string())));
    bodyModelChooser->count = static_cast<int>(bodyModelPaths.size());
    bodyModelChooser->chosenIndex = 0;
    bodyModelChooser->PutChosenText();
    bodyModelChooser->Refresh();
}

void MyFrame::CreateMenus()
{
    auto* fileMenu = new wxMenu;
    fileMenu->Append(idMenuNew, " &New Wendmoor\tAlt-N", "New WM for editing");
    fileMenu->AppendSeparator();
    fileMenu->Append(idAddImageOrMatchCurrent, " &Add Image\tAlt-O", "Adds Images");

    // Options > Configuration (206) and Help > About (wxID_ABOUT) are handled by the
    // configuration dialog's and the About box's handlers (OnConfiguration, OnAbout).
    auto* optionsMenu = new wxMenu;
    optionsMenu->Append(idMenuConfiguration, " &Configuration\tAlt-C", "Opens Configuration");
    auto* helpMenu = new wxMenu;
    helpMenu->Append(wxID_ABOUT, "&About...\tF1", "Show about dialog");
    helpMenu->AppendSeparator();

    auto* menuBar = new wxMenuBar;
    menuBar->SetBackgroundColour(Cinputbg);
    menuBar->SetOwnBackgroundColour(Cinputbg);
    // Without a colour of its own the bar's titles take GTK's theme colour, light in the dark
    // variant the program asks for, which fades on a light Cinputbg.
    menuBar->SetForegroundColour(ReadableOn(Cinputfg, Cinputbg));
    ColourOpenMenuTitles(ReadableOn(Cinputsel, Cinputbg));
    menuBar->Append(fileMenu, "&File");
    // GTK gives a menu mnemonic precedence over an accelerator: "&Options" would take Alt-O
    // from " &Add Image".
    menuBar->Append(optionsMenu, "O&ptions");
    menuBar->Append(helpMenu, "&Help");
    SetMenuBar(menuBar);
}

void MyFrame::OnSize(wxSizeEvent& event)
{
    // GTK can deliver size events while the constructor still runs (a modal dialog inside it).
    if (!constructed_) {
        event.Skip();
        return;
    }
    LayoutControls();
}

void MyFrame::LayoutControls()
{
    const wxSize client = GetClientSize();
    const int clientWidth = client.x;
    const int clientHeight = client.y;

    resultButton->Move(10, 25);
    const int resultWidth = resultButton->GetSize().x;
    sourceImagesLabel->Move(10, resultWidth + 45);
    imageStrip->SetSize(10, resultWidth + 65, 200, std::max(clientHeight - resultWidth - 85, 1));

    const int canvasX = imageStrip->GetPosition().x + imageStrip->GetSize().x + 20;
    glCanvas->SetSize(canvasX, 25, std::max(clientWidth - 500, 1), std::max(clientHeight - 45, 1));

    radiusLabel->Move(canvasX, 5);
    radiusSlider->Move(radiusLabel->GetRect().GetRight() + 1 + 20, 5);
    opacityLabel->Move(radiusSlider->GetRect().GetRight() + 1 + 60, 5);
    opacitySlider->Move(opacityLabel->GetRect().GetRight() + 1 + 20, 5);

    const int columnX = glCanvas->GetRect().GetRight() + 1 + 20;
    const struct {
        wxWindow* control;
        int y;
    } column[] = {
        {textureSizeLabel, 25},      {textureSizeChooser, 45}, {textureSizeSlider, 62},
        {textureSizeSlider2, 79},    {openVideoButton, 109},   {individualLabel, 209},
        {matchCurrentButton, 229},   {matchAllButton, 249},    {regenerateButton, 269},
        {saveIndividualButton, 299}, {mergeLabel, 399},        {calculateMergeButton, 419},
        {exportLabel, 469},          {bodyModelChooser, 489},  {saveTransformedButton, 509},
    };
    for (const auto& entry : column)
        entry.control->Move(columnX, entry.y);

    LayoutImageRows();
    imageStrip->Refresh(true);
    glCanvas->Refresh(true);
    Refresh(true);
}

void MyFrame::LayoutImageRows()
{
    const int offset = imageStrip->CalcScrolledPosition(wxPoint(0, 0)).y;
    for (size_t i = 0; i < sourceImages.size(); ++i) {
        SourceImage* record = sourceImages[i];
        const int top = static_cast<int>(i) * imageRowHeight + offset;
        if (record->thumbnailButton)
            record->thumbnailButton->Move(5, top + 5);
        if (record->objSwitch)
            record->objSwitch->Move(5, top + 140);
        if (record->txtSwitch)
            record->txtSwitch->Move(55, top + 140);
        if (record->blendSwitch)
            record->blendSwitch->Move(105, top + 140);
        if (record->removeButton)
            record->removeButton->Move(imageRowWidth - 20, top + 5);
    }
    imageStrip->addButton->Move(0, static_cast<int>(sourceImages.size()) * imageRowHeight + offset + 2);
}

void MyFrame::OnPaint(wxPaintEvent&)
{
    wxPaintDC dc(this);
    dc.SetBackground(wxBrush(GetBackgroundColour()));
    dc.Clear();
}

void MyFrame::Tell(const wxString& text, const wxString& caption, long icon)
{
    wxMessageBox(text, caption, wxOK | wxCENTRE | icon, this);
}
