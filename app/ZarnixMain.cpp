// The window program. Options of its own: --machine DIR selects the
// machine, --demo (only in the zarnix-demo build) runs on sample drives
// held in memory, and the hidden
// --screenshot FILE saves a picture of the window after start-up (with
// --defrag-first X:, after defragmenting drive X: in the window, or with
// --during-defrag while it moves files; with
// --analyze-first X:, after analysing it; with
// --tools-shot fragmented:X, detail:X, netstatus:X or memory:X, of the tools
// window after an analysis of drive X: its fragmented files, the Detail of
// the first map cell that holds a fragmented file, or a status view; with
// --prefs-shot TITLE, of that page of the preferences dialog, "TITLE:2" its
// second step; with --vm-stage-shot N, with the virtual memory setup's stage
// panel as stage N shows it, "prep" as the Tools menu's start shows it);
// --menus-shot DIR saves a picture of each menu open in DIR; --script FILE
// plays the steps and message-box answers of FILE (app/ScriptedRun.h)
// instead of waiting for a person, and with --message-shots DIR saves a
// picture of each message box it answers in DIR. Every
// other argument is the program's command line ("0", "1", "2", "-", "^..",
// or a list of drive letters).
#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QTimer>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>

#include "app/CommandLine.h"
#include "app/EngineDriveEngine.h"
#include "app/MachineAppHost.h"
#include "app/MachineMenuHost.h"
#include "app/ZarnRestart.h"
#include "app/ZarnVmMachine.h"
#include "platform/host/HostProcesses.h"
#include "app/MachineToolsHost.h"
#include "app/MachineVolumes.h"
#include "app/MenuScreenshots.h"
#include "app/MessagePolicies.h"
#include "app/ToolsScreenshot.h"
#include "app/Preferences.h"
#include "app/PrefsScreenshot.h"
#include "app/SampleDrivesProgress.h"
#include "app/ScriptedRun.h"
#include "app/TerminalEchoLog.h"
#include "app/Zarn.h"
#ifdef ZARNIX_DEMO_BUILD
#include "tests/support/SimulatedDriveEngine.h"
#endif
#include "infra/DriveFilesService.h"
#include "infra/Infra.h"
#include "infra/LogStore.h"
#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "platform/ProgramVersion.h"
#include "platform/UnattendedMessageBox.h"
#include "platform/defaultmachine/DefaultMachine.h"
#include "platform/machine/DriveTable.h"
#include "platform/machine/Machine.h"
#include "platform/registry/RegistryFiles.h"

namespace {

// The off-screen platform of unattended runs warns about window hints it
// cannot pass on; that is not news for the person reading the output.
void FilterQtMessages(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (text.contains("propagateSizeHints") || text.contains("XDG_RUNTIME_DIR")) return;
  if (type != QtDebugMsg) std::fprintf(stderr, "%s\n", qPrintable(text));
}

bool HasDisplay() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return (x != nullptr && *x != '\0') || (w != nullptr && *w != '\0');
}

struct Options {
  std::optional<std::string> machineDir;
  std::string screenshot;
  char defragFirst = '\0';
  bool duringDefrag = false;  // the picture is taken while files are being moved
  char analyzeFirst = '\0';
  std::string toolsShot;
  std::string prefsShot;
  std::string menusShot;  // a folder for a picture of each menu open
  std::string vmStageShot;  // "prep" or a stage number: the stage panel shown
  std::string script;       // steps and answers played instead of a person
  std::string messageShots;  // a folder for a picture of each message box a script answers
  bool demo = false;
  std::string commandLine;
  std::string refused;  // an unknown --option
  std::string info;     // --help or --version
};

Options ParseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--machine" && i + 1 < argc) {
      o.machineDir = argv[++i];
    } else if (a == "--screenshot" && i + 1 < argc) {
      o.screenshot = argv[++i];
    } else if (a == "--tools-shot" && i + 1 < argc) {
      o.toolsShot = argv[++i];
    } else if (a == "--prefs-shot" && i + 1 < argc) {
      o.prefsShot = argv[++i];
    } else if (a == "--menus-shot" && i + 1 < argc) {
      o.menusShot = argv[++i];
    } else if (a == "--script" && i + 1 < argc) {
      o.script = argv[++i];
    } else if (a == "--message-shots" && i + 1 < argc) {
      o.messageShots = argv[++i];
    } else if (a == "--vm-stage-shot" && i + 1 < argc) {
      o.vmStageShot = argv[++i];
    } else if (a == "--during-defrag") {
      o.duringDefrag = true;
    } else if (a == "--defrag-first" && i + 1 < argc) {
      o.defragFirst = argv[++i][0];
    } else if (a == "--analyze-first" && i + 1 < argc) {
      o.analyzeFirst = argv[++i][0];
    } else if (a == "--demo") {
#ifdef ZARNIX_DEMO_BUILD
      o.demo = true;
#else
      // The in-memory sample drives are test code: only zarnix-demo has them.
      o.refused = a;
#endif
    } else if (a == "--help" || a == "-h" || a == "--version") {
      o.info = a;
    } else if (zarnix::app::IsUnknownLongOption(a)) {
      o.refused = a;
    } else {
      if (!o.commandLine.empty()) o.commandLine += ' ';
      o.commandLine += a;
    }
  }
  return o;
}

// --help, --version and a refused option end the program before anything
// else; nullopt when the options ask for none of them.
std::optional<int> AnswerInfoOptions(const Options& options) {
  using namespace zarnix::app;
  if (!options.refused.empty()) {
    std::fprintf(stderr, "zarnix: unknown option %s\n%s", options.refused.c_str(), ProgramUsage().c_str());
    return kExitFatal;
  }
  if (options.info.empty()) return std::nullopt;
  if (options.info == "--version") {
    std::printf("zarnix %s\n", zarnix::platform::ProgramVersion());
  } else {
    std::fputs(ProgramUsage().c_str(), stdout);
  }
  return 0;
}

// The script named by --script, read whole; nullopt without one.
zarnix::Result<std::optional<zarnix::app::RunScript>> ReadRunScript(const Options& options) {
  if (options.script.empty()) return std::optional<zarnix::app::RunScript>();
  const std::string text = TRY(zarnix::platform::ReadWholeFile(options.script));
  return std::optional<zarnix::app::RunScript>(TRY(zarnix::app::ParseRunScript(text)));
}

// Without a screen an unattended run (or a picture) goes off-screen; an
// interactive start cannot. false when there is no way to show the window.
bool ChooseDisplay(const Options& options, bool unattended) {
  const bool display = HasDisplay() || !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
  if (display) return true;
  if (!unattended && options.screenshot.empty()) {
    std::fprintf(stderr, "Zarnix: no display (DISPLAY or WAYLAND_DISPLAY) for interactive use.\n");
    return false;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  return true;
}

// The default machine comes with sample drives, so the main job can be
// seen and run at once. Making the images takes seconds: a person at the
// screen sees each stage on a bar instead of nothing.
void MakeSampleDrives(zarnix::platform::Machine& machine, bool interactive) {
  using namespace zarnix;
  std::ostringstream steps;
  platform::DefaultDriveOptions driveOptions;
  std::unique_ptr<app::SampleDrivesProgress> making;
  if (interactive) {
    making = std::make_unique<app::SampleDrivesProgress>(driveOptions);
    driveOptions.progress = [&making, &steps](const std::string& stage) {
      steps << stage << "\n";
      making->Step(stage);
    };
  }
  const Result<void> made = platform::DefaultDrivesInstaller(driveOptions)(machine, steps);
  making.reset();
  if (!made) std::fprintf(stderr, "Zarnix: the sample drives could not be made: %s\n", made.error().message.c_str());
  std::fputs(steps.str().c_str(), stderr);
}

// The machine named, or the default one, created (with sample drives
// unless this is a demo) on first use.
zarnix::Result<zarnix::platform::Machine> OpenOrCreateMachine(const Options& options, bool interactive) {
  using namespace zarnix;
  const std::filesystem::path folder =
      platform::ResolveMachineFolder(platform::MachineLocationInputs::FromEnvironment(options.machineDir));
  if (folder.empty()) return Error::WithCode(ENOENT, "no machine folder (use --machine DIR or set ZARNIX_MACHINE).");
  if (platform::Machine::Exists(folder)) return platform::Machine::Open(folder);
  platform::Machine machine = TRY(platform::Machine::Create(folder, platform::Edition::WinXP, 512));
  if (!options.demo) MakeSampleDrives(machine, interactive);
  return machine;
}

// The settings dialog's pages see the window's drives and the machine's
// files, and the window follows what they changed.
void ConnectSettingsPages(zarnix::app::SettingsPreferences& pages, zarnix::app::Zarn& window,
                          zarnix::app::MachineToolsHost& toolsHost) {
  pages.SetOwner(&window);
  pages.driveFileSystem = [&window](int driveIndex) { return window.DriveFileSystem(driveIndex); };
  pages.driveFiles = [&toolsHost](char letter) -> zarnix::platform::files::DriveFiles* {
    auto opened = toolsHost.Machine().Files(letter, false);
    return opened.ok() ? *opened : nullptr;
  };
  pages.releaseDrives = [&toolsHost] { toolsHost.Machine().Release(); };
  pages.afterClose = [&window] { window.FollowSettings(); };
  // The MFT tuneup page offers its run only after an analysis found the
  // MFT outside its zone.
  pages.mftOutsideZone = [&window] { return window.LastSummary().MftOutsideZone; };
}

// Ends a picture run: the window closes without asking and the program
// exits with whether the picture was saved.
void EndPictureRun(zarnix::app::Zarn& window, bool saved) {
  window.State().Closing = true;
  window.close();
  QCoreApplication::exit(saved ? zarnix::app::kExitOk : zarnix::app::kExitRunFailed);
}

void ScheduleMenusShot(zarnix::app::Zarn& window, const Options& options) {
  QTimer::singleShot(400, &window, [&window, &options] {
    const std::vector<std::string> saved = zarnix::app::SaveMenuScreenshots(window, options.menusShot);
    for (const std::string& path : saved) std::printf("%s\n", path.c_str());
    EndPictureRun(window, !saved.empty());
  });
}

void ScheduleToolsShot(zarnix::app::Zarn& window, const Options& options) {
  QTimer::singleShot(400, &window, [&window, &options] {
    const std::string& shot = options.toolsShot;
    const std::size_t colon = shot.find(':');
    const char drive = colon != std::string::npos && colon + 1 < shot.size() ? shot[colon + 1] : 'D';
    QCoreApplication::exit(zarnix::app::SaveToolsScreenshot(window, shot.substr(0, colon), drive, options.screenshot)
                               ? zarnix::app::kExitOk
                               : zarnix::app::kExitRunFailed);
  });
}

void SchedulePrefsShot(zarnix::app::Zarn& window, zarnix::Infra& infra, const Options& options,
                       zarnix::app::MachineVmSetup& vmSetup, zarnix::app::MachineToolsHost& toolsHost) {
  using namespace zarnix;
  QTimer::singleShot(400, &window, [&window, &infra, &options, &vmSetup, &toolsHost] {
    auto fileSystem = [&window](int driveIndex) { return window.DriveFileSystem(driveIndex); };
    const auto prepare = [&vmSetup, &toolsHost](prefs::SettingsContext& context) {
      vmSetup.fillPage();
      context.vm = vmSetup.page;
      context.driveFiles = [&toolsHost](char letter) -> platform::files::DriveFiles* {
        auto opened = toolsHost.Machine().Files(letter, false);
        return opened.ok() ? *opened : nullptr;
      };
    };
    const bool saved =
        app::SavePrefsScreenshot(infra, fileSystem, &window, options.prefsShot, options.screenshot, prepare);
    if (!saved) std::fprintf(stderr, "Zarnix: no picture of %s\n", options.prefsShot.c_str());
    EndPictureRun(window, saved);
  });
}

// A picture of the main window, after an analysis or a defragment of a
// drive when asked (or while it moves files).
void ScheduleWindowShot(zarnix::app::Zarn& window, const Options& options) {
  QTimer::singleShot(400, &window, [&window, &options] {
    bool saved = false;
    if (options.defragFirst != '\0') {
      window.SelectAndMap(zarnix::DriveIndexOf(options.defragFirst));
      // Taken from the event pump once the panel names a file being moved.
      QTimer during;
      QObject::connect(&during, &QTimer::timeout, [&] {
        const auto* moving = window.findChild<QLabel*>("Label(12)");
        if (saved || moving == nullptr || moving->text().isEmpty()) return;
        saved = window.grab().save(QString::fromStdString(options.screenshot), "PNG");
      });
      if (options.duringDefrag) during.start(20);
      window.RunDefragment();
      during.stop();
    } else if (options.analyzeFirst != '\0') {
      window.SelectAndMap(zarnix::DriveIndexOf(options.analyzeFirst));
      window.RunAnalyze();
    }
    if (options.vmStageShot == "prep") {
      window.ShowVmPreparing();
    } else if (!options.vmStageShot.empty()) {
      window.ShowVmStage(std::atoi(options.vmStageShot.c_str()));
    }
    QCoreApplication::processEvents();
    if (!options.duringDefrag) saved = window.grab().save(QString::fromStdString(options.screenshot), "PNG");
    if (!saved) std::fprintf(stderr, "Zarnix: could not save %s\n", options.screenshot.c_str());
    EndPictureRun(window, saved);
  });
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zarnix;
  using namespace zarnix::app;
  const Options options = ParseOptions(argc, argv);
  if (const std::optional<int> answered = AnswerInfoOptions(options)) return *answered;
  const StartRequest request = ParseCommandLine(options.commandLine);
  const bool unattended = request.unattended || !request.CommandLine.empty();
  Result<std::optional<RunScript>> script = ReadRunScript(options);
  if (!script) {
    std::fprintf(stderr, "zarnix: %s\n", script.error().message.c_str());
    return kExitFatal;
  }
  if (!ChooseDisplay(options, unattended || script->has_value())) return kExitRunFailed;
  qInstallMessageHandler(FilterQtMessages);
  QApplication app(argc, argv);
  // The desktop ties the window to the installed desktop entry by this
  // name; the icon is the one the package installs in the hicolor theme.
  QGuiApplication::setDesktopFileName("io.github.zarnix.Zarnix");
  QApplication::setWindowIcon(QIcon::fromTheme("zarnix"));
  const bool interactive = QGuiApplication::platformName() != "offscreen";
  // A picture run must not stop at a message box nobody answers.
  const bool answersInteractively = interactive && options.screenshot.empty() && options.menusShot.empty();

  Result<platform::Machine> machine = OpenOrCreateMachine(options, interactive);
  if (!machine) {
    std::fprintf(stderr, "Zarnix: %s\n", machine.error().message.c_str());
    return kExitFatal;
  }
  platform::RegistryFiles registry(machine->RegistryFolder());
  HostLogStore logStore(machine->Folder().string());
  // An unattended run typed at a terminal shows what it logs.
  TerminalEchoLog echoedLog(logStore, stdout);
  const bool echoLog = unattended && isatty(STDOUT_FILENO) != 0;
  MachineAppHost host(*machine, !options.demo);

  std::unique_ptr<platform::MessageBoxService> scriptAnswers;
  std::unique_ptr<platform::MessageBoxService> messages;
  std::unique_ptr<PreferencesOpener> prefs;
  QtMessageBoxService* qtMessages = nullptr;
  SettingsPreferences* settingsPages = nullptr;
  Infra infra;
  if (script->has_value()) {
    // The dialogs are shown and played by the script; its answers stand in
    // for the message boxes.
    messages = std::make_unique<ScriptedMessageBox>((*script)->answers);
    if (!options.messageShots.empty()) {
      scriptAnswers = std::move(messages);
      messages = std::make_unique<PicturedMessageBox>(*scriptAnswers, options.messageShots);
    }
    auto p = std::make_unique<SettingsPreferences>(infra, nullptr);
    settingsPages = p.get();
    prefs = std::move(p);
  } else if (answersInteractively) {
    auto m = std::make_unique<QtMessageBoxService>();
    qtMessages = m.get();
    messages = std::move(m);
    auto p = std::make_unique<SettingsPreferences>(infra, nullptr);
    settingsPages = p.get();
    prefs = std::move(p);
  } else {
    messages = std::make_unique<platform::UnattendedMessageBox>();
    prefs = std::make_unique<NoPreferences>();
  }
  infra.services.clock = &platform::SystemClock();
  infra.services.messageBox = messages.get();
  infra.services.registry = &registry;
  infra.services.logStore = echoLog ? static_cast<LogStore*>(&echoedLog) : &logStore;

  // The machine's drives through its drive table; FAT volumes are mapped,
  // analysed and defragmented by the engine.
  platform::VolumeAccess volumeAccess;
  platform::DriveTable driveTable(*machine, volumeAccess);
  MachineVolumes volumes(driveTable, &registry);
  volumes.SetLog(&infra);
  EngineDriveEngine machineEngine(volumes.Drives(), volumes, infra.System, &platform::SystemClock());
#ifdef ZARNIX_DEMO_BUILD
  SimulatedDriveEngine demoEngine = SimulatedDriveEngine::WithSampleDrives();
  DriveEngine& driveEngine = options.demo ? static_cast<DriveEngine&>(demoEngine) : machineEngine;
#else
  DriveEngine& driveEngine = machineEngine;
#endif

  MachineToolsHost toolsHost(*machine, driveTable, volumeAccess, &registry, machineEngine, infra,
                             platform::SystemClock().Now());
  // Paths the program checks ("Add" of an exclusion, file routines) are
  // looked up on the machine's drives, opened read-only through the tools'
  // drive adapter and given back after each dialog.
  DriveFilesService driveFiles([&toolsHost](char letter) -> platform::files::DriveFiles* {
    auto opened = toolsHost.Machine().Files(letter, false);
    return opened.ok() ? *opened : nullptr;
  });
  infra.services.files = &driveFiles;
  infra.services.pathNames = &driveFiles;
  MachineMenuHost menuHost(*machine, driveTable, volumeAccess, &registry);
  platform::host::HostProcessTable hostProcesses;
  platform::MachinePrograms machinePrograms(platform::MachinePrograms::FileIn(machine->StateFolder()), hostProcesses);
  menuHost.RecordProgramsIn(&machinePrograms);
  // A script stands in for the person at the screen: the window is used
  // as an interactive start would use it.
  ZarnServices services{driveEngine, host, infra, platform::SystemClock(), *prefs,
                        interactive || script->has_value()};
  if (!options.demo) services.tools = &toolsHost;
  services.menuMachine = &menuHost;
  Zarn window(services);
  platform::LanSessions lanSessions(platform::LanSessions::FileIn(machine->StateFolder()));
  MachineStartups startups{infra,
                           registry,
                           machine->Version().platformId == platform::PlatformId::WindowsNt,
                           host.ProgramDir(),
                           [&toolsHost](char letter) -> platform::files::DriveFiles* {
                             auto opened = toolsHost.Machine().Files(letter, true);
                             return opened.ok() ? *opened : nullptr;
                           },
                           [&toolsHost] { toolsHost.Machine().Release(); },
                           menuHost,
                           machinePrograms,
                           lanSessions};
  MachineVmSetup vmSetup;
  if (!options.demo) {
    InstallCloseApps(window, infra, machinePrograms);
    InstallCleanRestart(window, *prefs, startups);
    vmSetup = InstallMachineVmSetup(window, infra, *machine, registry, machineEngine, toolsHost.Machine(), host,
                                    settingsPages, &startups);
    host.restoreStartups = [&startups] { return RestoreMachineStartups(startups); };
  }
  if (qtMessages != nullptr) qtMessages->owner = [&window] { return static_cast<QWidget*>(&window); };
  if (settingsPages != nullptr) ConnectSettingsPages(*settingsPages, window, toolsHost);

  // The steps must be under way before Load: a restart stage runs its pass
  // inside it, and a script may stop that pass.
  if (script->has_value()) PlayRunScript(window, (*script)->steps);
  if (!window.Load(options.commandLine)) {
    // "Error accessing registry" alone does not say why (a full disk, a
    // damaged or refused file): the registry's own last failure does.
    if (!registry.LastError().empty()) std::fprintf(stderr, "Zarnix: registry: %s\n", registry.LastError().c_str());
    return window.ExitCode();
  }

  if (script->has_value()) {
    // Already playing.
  } else if (!options.menusShot.empty()) {
    ScheduleMenusShot(window, options);
  } else if (!options.screenshot.empty() && !options.toolsShot.empty()) {
    ScheduleToolsShot(window, options);
  } else if (!options.screenshot.empty() && !options.prefsShot.empty()) {
    SchedulePrefsShot(window, infra, options, vmSetup, toolsHost);
  } else if (!options.screenshot.empty()) {
    ScheduleWindowShot(window, options);
  }
  const int rc = app.exec();
  return rc != 0 ? rc : window.ExitCode();
}
