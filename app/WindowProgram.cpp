#include "app/WindowProgram.h"

#include <QApplication>
#include <QIcon>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <unistd.h>

#include "app/CommandLine.h"
#include "app/EngineDriveEngine.h"
#include "app/MachineAppHost.h"
#include "app/MachineMenuHost.h"
#include "app/MachineToolsHost.h"
#include "app/MachineVolumes.h"
#include "app/MessagePolicies.h"
#include "app/Preferences.h"
#include "app/SampleDrivesProgress.h"
#include "app/TerminalEchoLog.h"
#include "app/Zarn.h"
#include "app/ZarnRestart.h"
#include "app/ZarnVmMachine.h"
#include "infra/DriveFilesService.h"
#include "infra/Infra.h"
#include "infra/LogStore.h"
#include "platform/Clock.h"
#include "platform/ProgramOptions.h"
#include "platform/UnattendedMessageBox.h"
#include "platform/defaultmachine/DefaultMachine.h"
#include "platform/host/HostProcesses.h"
#include "platform/machine/DriveTable.h"
#include "platform/machine/Machine.h"
#include "platform/registry/RegistryFiles.h"

namespace zarnix::app {
namespace {

constexpr const char* kFooter =
    "COMMAND LINE is what Windows would pass the program:\n"
    "  (none)      start interactively\n"
    "  D: E:       a list of drives: start and work these drives\n"
    "  0           batch run of the drives set for it\n"
    "  1           scheduled run\n"
    "  2           unattended run without a drive list\n"
    "  -           scheduled run at low priority, minimized\n"
    "  ^NX         stage N (1-4) of a restart run on drive X\n"
    "\n"
    "Exit status:\n"
    "  0  done\n"
    "  1  an unattended run failed or was stopped\n"
    "  2  start-up could not complete, or bad arguments";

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

// Without a screen a run nobody watches goes off-screen; an interactive
// start cannot. false when there is no way to show the window.
bool ChooseDisplay(bool unwatched) {
  const bool display = HasDisplay() || !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
  if (display) return true;
  if (!unwatched) {
    std::fprintf(stderr, "Zarnix: no display (DISPLAY or WAYLAND_DISPLAY) for interactive use.\n");
    return false;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  return true;
}

// The default machine comes with sample drives, so the main job can be
// seen and run at once. Making the images takes seconds: a person at the
// screen sees each stage on a bar instead of nothing.
void MakeSampleDrives(platform::Machine& machine, bool interactive) {
  std::ostringstream steps;
  platform::DefaultDriveOptions driveOptions;
  std::unique_ptr<SampleDrivesProgress> making;
  if (interactive) {
    making = std::make_unique<SampleDrivesProgress>(driveOptions);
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

// The machine named, or the default one, created on first use (with
// sample image drives unless `sampleImages` is false).
Result<platform::Machine> OpenOrCreateMachine(const WindowStart& start, bool sampleImages, bool interactive) {
  const std::filesystem::path folder =
      platform::ResolveMachineFolder(platform::MachineLocationInputs::FromEnvironment(start.machineDir));
  if (folder.empty()) return Error::WithCode(ENOENT, "no machine folder (use --machine DIR or set ZARNIX_MACHINE).");
  if (platform::Machine::Exists(folder)) return platform::Machine::Open(folder);
  platform::Machine machine = TRY(platform::Machine::Create(folder, platform::Edition::WinXP, 512));
  if (sampleImages) MakeSampleDrives(machine, interactive);
  return machine;
}

// The settings dialog's pages see the window's drives and the machine's
// files, and the window follows what they changed.
void ConnectSettingsPages(SettingsPreferences& pages, Zarn& window, MachineToolsHost& toolsHost) {
  pages.SetOwner(&window);
  pages.driveFileSystem = [&window](int driveIndex) { return window.DriveFileSystem(driveIndex); };
  pages.driveFiles = [&toolsHost](char letter) -> platform::files::DriveFiles* {
    auto opened = toolsHost.Machine().Files(letter, false);
    return opened.ok() ? *opened : nullptr;
  };
  pages.releaseDrives = [&toolsHost] { toolsHost.Machine().Release(); };
  pages.afterClose = [&window] { window.FollowSettings(); };
  // The MFT tuneup page offers its run only after an analysis found the
  // MFT outside its zone.
  pages.mftOutsideZone = [&window] { return window.LastSummary().MftOutsideZone; };
}

}  // namespace

std::string WindowStart::CommandLineText() const {
  std::string text;
  for (const std::string& word : commandLine) {
    if (!text.empty()) text += ' ';
    text += word;
  }
  return text;
}

void DeclareWindowOptions(CLI::App& app, WindowStart& start) {
  platform::SetUpProgram(app, kFooter);
  platform::AddMachineOption(app, start.machineDir);
  // Words that start with one dash and a letter are options (and refused
  // unless declared); "-" alone and "^1C", "0", "D:" are the command line.
  app.add_option("COMMAND-LINE", start.commandLine, "What Windows would pass the program (see below)")
      ->type_name("WORD");
}

int RunWindowProgram(const char* argv0, const WindowStart& start, WindowRunExtras extras) {
  const std::string commandLine = start.CommandLineText();
  const StartRequest request = ParseCommandLine(commandLine);
  const bool unattended = request.unattended || !request.CommandLine.empty();
  const bool scripted = extras.answers != nullptr;
  if (!ChooseDisplay(unattended || scripted || extras.picture)) return kExitRunFailed;
  qInstallMessageHandler(FilterQtMessages);
  // The toolkit is given the program's name only: its own options ("-style",
  // "-platform") are not the program's.
  int qtArgc = 1;
  char* qtArgv[] = {const_cast<char*>(argv0), nullptr};
  QApplication qt(qtArgc, qtArgv);
  // The desktop ties the window to the installed desktop entry by this
  // name; the icon is the one the package installs in the hicolor theme.
  QGuiApplication::setDesktopFileName("io.github.zarnix.Zarnix");
  QApplication::setWindowIcon(QIcon::fromTheme("zarnix"));
  const bool interactive = QGuiApplication::platformName() != "offscreen";
  // A picture run must not stop at a message box nobody answers.
  const bool answersInteractively = interactive && !extras.picture;
  const bool onMachineDrives = extras.sampleDrives == nullptr;

  Result<platform::Machine> machine = OpenOrCreateMachine(start, onMachineDrives, interactive);
  if (!machine) {
    std::fprintf(stderr, "Zarnix: %s\n", machine.error().message.c_str());
    return kExitFatal;
  }
  platform::RegistryFiles registry(machine->RegistryFolder());
  HostLogStore logStore(machine->Folder().string());
  // An unattended run typed at a terminal shows what it logs.
  TerminalEchoLog echoedLog(logStore, stdout);
  const bool echoLog = unattended && isatty(STDOUT_FILENO) != 0;
  MachineAppHost host(*machine, onMachineDrives);

  std::unique_ptr<platform::MessageBoxService> messages;
  std::unique_ptr<PreferencesOpener> prefs;
  QtMessageBoxService* qtMessages = nullptr;
  SettingsPreferences* settingsPages = nullptr;
  Infra infra;
  if (scripted || answersInteractively) {
    if (scripted) {
      messages = std::move(extras.answers);
    } else {
      auto m = std::make_unique<QtMessageBoxService>();
      qtMessages = m.get();
      messages = std::move(m);
    }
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
  DriveEngine& driveEngine = onMachineDrives ? static_cast<DriveEngine&>(machineEngine) : *extras.sampleDrives;

  MachineToolsHost toolsHost(*machine, driveTable, volumeAccess, &registry, machineEngine,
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
  // Whoever answers for the person at the screen uses the window as an
  // interactive start would.
  ZarnServices services{driveEngine, host, infra, platform::SystemClock(), *prefs, interactive || scripted};
  if (onMachineDrives) services.tools = &toolsHost;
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
  if (onMachineDrives) {
    InstallCloseApps(window, infra, machinePrograms);
    InstallCleanRestart(window, *prefs, startups);
    vmSetup = InstallMachineVmSetup(window, infra, *machine, registry, machineEngine, toolsHost.Machine(), host,
                                    settingsPages, &startups);
    host.restoreStartups = [&startups] { return RestoreMachineStartups(startups); };
  }
  if (qtMessages != nullptr) qtMessages->owner = [&window] { return static_cast<QWidget*>(&window); };
  if (settingsPages != nullptr) ConnectSettingsPages(*settingsPages, window, toolsHost);

  WindowRunParts parts{window, infra, toolsHost, vmSetup};
  if (extras.beforeLoad) extras.beforeLoad(parts);
  if (!window.Load(commandLine)) {
    // "Error accessing registry" alone does not say why (a full disk, a
    // damaged or refused file): the registry's own last failure does.
    if (!registry.LastError().empty()) std::fprintf(stderr, "Zarnix: registry: %s\n", registry.LastError().c_str());
    return window.ExitCode();
  }
  if (extras.afterLoad) extras.afterLoad(parts);
  const int rc = qt.exec();
  return rc != 0 ? rc : window.ExitCode();
}

}  // namespace zarnix::app
