/*
 * Declares the scripted program's command-line options on top of the window program's, and turns
 * them into extras for RunWindowProgram. A script file replaces the message-box answers and plays
 * its steps from before the window loads. Otherwise a screenshot or menus option schedules one
 * picture job after load, and --demo swaps in simulated sample drives. Each picture job runs from
 * a 400 ms single-shot timer tied to the window, then closes it and picks the exit status.
 * Callbacks hold the options, script and sample drives by reference, so those must outlive
 * RunWindowProgram.
 */
#include "tests/devprograms/ScriptedProgram.h"

#include <QCoreApplication>
#include <QLabel>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "app/MachineToolsHost.h"
#include "app/Zarn.h"
#include "app/ZarnVmMachine.h"
#include "infra/Drives.h"
#include "infra/Infra.h"
#include "platform/AtomicFile.h"
#include "tests/devprograms/MenuScreenshots.h"
#include "tests/devprograms/PicturedMessageBox.h"
#include "tests/devprograms/PrefsScreenshot.h"
#include "tests/devprograms/ScriptedRun.h"
#include "tests/devprograms/ToolsScreenshot.h"
#include "tests/support/SimulatedDriveEngine.h"

namespace zarnix::app {
namespace {

// Only the first character is used, so "D:" and "D" both give 'D'. An empty option gives '\0',
// meaning no drive was asked for.
char DriveLetter(const std::string& text) { return text.empty() ? '\0' : text[0]; }

// Ends a picture run: the window closes without asking and the program
// exits with `status`.
void EndUnwatchedRun(Zarn& window, int status) {
  window.State().Closing = true;
  window.close();
  QCoreApplication::exit(status);
}

void ScheduleMenusShot(Zarn& window, const ScriptedOptions& options) {
  // The timer is tied to the window and captures options by reference; options must still live
  // when it fires.
  QTimer::singleShot(400, &window, [&window, &options] {
    const std::vector<std::string> saved = SaveMenuScreenshots(window, options.menusShot);
    for (const std::string& path : saved) std::printf("%s\n", path.c_str());
    // The run fails only when not a single menu picture was saved.
    EndUnwatchedRun(window, saved.empty() ? kExitRunFailed : kExitOk);
  });
}

void ScheduleToolsShot(Zarn& window, const ScriptedOptions& options) {
  QTimer::singleShot(400, &window, [&window, &options] {
    const std::string& shot = options.toolsShot;
    const std::size_t colon = shot.find(':');
    // The drive follows the colon: "detail:E" gives kind "detail" and drive 'E', while "detail" or
    // "detail:" falls back to 'D'. With no colon, substr(0, npos) keeps the whole text as the
    // kind.
    const char drive = colon != std::string::npos && colon + 1 < shot.size() ? shot[colon + 1] : 'D';
    // EndUnwatchedRun is not called here because SaveToolsScreenshot closes the window itself.
    QCoreApplication::exit(SaveToolsScreenshot(window, shot.substr(0, colon), drive, options.screenshot)
                               ? kExitOk
                               : kExitRunFailed);
  });
}

void SchedulePrefsShot(WindowRunParts& parts, const ScriptedOptions& options) {
  Zarn& window = parts.window;
  Infra& infra = parts.infra;
  MachineVmSetup& vmSetup = parts.vmSetup;
  MachineToolsHost& toolsHost = parts.toolsHost;
  // Everything is captured by reference into parts, so parts' members must outlive the timer.
  QTimer::singleShot(400, &window, [&window, &infra, &options, &vmSetup, &toolsHost] {
    auto fileSystem = [&window](int driveIndex) { return window.DriveFileSystem(driveIndex); };
    // prepare is called inside SavePrefsScreenshot once the context exists, filling the vm page
    // before the dialog is built.
    const auto prepare = [&vmSetup, &toolsHost](prefs::SettingsContext& context) {
      vmSetup.fillPage();
      context.vm = vmSetup.page;
      // Drive files are opened through the machine on demand; a failed open gives nullptr rather
      // than an error.
      context.driveFiles = [&toolsHost](char letter) -> platform::files::DriveFiles* {
        auto opened = toolsHost.Machine().Files(letter, false);
        return opened.ok() ? *opened : nullptr;
      };
    };
    const bool saved = SavePrefsScreenshot(infra, fileSystem, &window, options.prefsShot, options.screenshot, prepare);
    if (!saved) std::fprintf(stderr, "Zarnix: no picture of %s\n", options.prefsShot.c_str());
    EndUnwatchedRun(window, saved ? kExitOk : kExitRunFailed);
  });
}

// A picture of the main window, after an analysis or a defragment of a
// drive when asked (or while it moves files).
void ScheduleWindowShot(Zarn& window, const ScriptedOptions& options) {
  QTimer::singleShot(400, &window, [&window, &options] {
    bool saved = false;
    // Defragment takes priority: with both --defrag-first and --analyze-first, only the defragment
    // runs.
    if (const char drive = DriveLetter(options.defragFirst); drive != '\0') {
      window.SelectAndMap(DriveIndexOf(drive));
      // Taken from the event pump once the panel names a file being moved.
      QTimer during;
      // This fires only while RunDefragment lets events run. The first time the label has text,
      // the window is grabbed, and `saved` stops any later grab.
      QObject::connect(&during, &QTimer::timeout, [&] {
        const auto* moving = window.findChild<QLabel*>("Label(12)");
        if (saved || moving == nullptr || moving->text().isEmpty()) return;
        saved = window.grab().save(QString::fromStdString(options.screenshot), "PNG");
      });
      if (options.duringDefrag) during.start(20);
      window.RunDefragment();
      during.stop();
    } else if (const char analyzed = DriveLetter(options.analyzeFirst); analyzed != '\0') {
      window.SelectAndMap(DriveIndexOf(analyzed));
      window.RunAnalyze();
    }
    // "prep" shows the preparing panel. Any other non-empty value goes through atoi, so a
    // non-number gives stage 0.
    if (options.vmStageShot == "prep") {
      window.ShowVmPreparing();
    } else if (!options.vmStageShot.empty()) {
      window.ShowVmStage(std::atoi(options.vmStageShot.c_str()));
    }
    // One event pass lets the window repaint after the work and the stage panel, before the grab.
    QCoreApplication::processEvents();
    // With --during-defrag there is no grab afterwards, so the run fails if no file move was
    // caught.
    if (!options.duringDefrag) saved = window.grab().save(QString::fromStdString(options.screenshot), "PNG");
    if (!saved) std::fprintf(stderr, "Zarnix: could not save %s\n", options.screenshot.c_str());
    EndUnwatchedRun(window, saved ? kExitOk : kExitRunFailed);
  });
}

}  // namespace

// needs() makes parsing reject a picture option without --screenshot, --during-defrag without
// --defrag-first, and --message-shots without --script. --menus-shot stands alone.
void DeclareScriptedOptions(CLI::App& app, ScriptedOptions& o) {
  DeclareWindowOptions(app, o.start);
  CLI::Option* screenshot =
      app.add_option("--screenshot", o.screenshot, "Save a picture of the window after start-up")->type_name("FILE");
  CLI::Option* defrag = app.add_option("--defrag-first", o.defragFirst, "Defragment drive X: before the picture")
                            ->type_name("X:")
                            ->needs(screenshot);
  app.add_flag("--during-defrag", o.duringDefrag, "Take the picture while the defragment moves files")
      ->needs(defrag);
  app.add_option("--analyze-first", o.analyzeFirst, "Analyze drive X: before the picture")
      ->type_name("X:")
      ->needs(screenshot);
  app.add_option("--tools-shot", o.toolsShot, "A picture of the tools window: KIND:X (fragmented, detail, ...)")
      ->type_name("KIND:X")
      ->needs(screenshot);
  app.add_option("--prefs-shot", o.prefsShot, "A picture of the preferences page TITLE (TITLE:2 its second step)")
      ->type_name("TITLE")
      ->needs(screenshot);
  app.add_option("--vm-stage-shot", o.vmStageShot, "A picture with the virtual memory stage panel of stage N or prep")
      ->type_name("N")
      ->needs(screenshot);
  app.add_option("--menus-shot", o.menusShot, "Save a picture of each menu open in DIR")->type_name("DIR");
  CLI::Option* script =
      app.add_option("--script", o.script, "Play the steps and message-box answers of FILE")->type_name("FILE");
  app.add_option("--message-shots", o.messageShots, "Save a picture of each message box the script answers in DIR")
      ->type_name("DIR")
      ->needs(script);
  app.add_flag("--demo", o.demo, "Run on sample drives held in memory");
}

int RunScriptedProgram(const char* argv0, const ScriptedOptions& options) {
  WindowRunExtras extras;
  std::optional<RunScript> script;
  std::unique_ptr<ScriptedMessageBox> scriptAnswers;  // behind the pictures, for the whole run
  if (!options.script.empty()) {
    // Reading and parsing share one Result, so a missing file and a bad line both end the program
    // with kExitFatal before any window appears.
    Result<RunScript> parsed = [&options]() -> Result<RunScript> {
      const std::string text = TRY(platform::ReadWholeFile(options.script));
      return ParseRunScript(text);
    }();
    if (!parsed) {
      std::fprintf(stderr, "zarnix-scripted: %s\n", parsed.error().message.c_str());
      return kExitFatal;
    }
    script = std::move(*parsed);
    // The script's answers stand in for the person; with --message-shots
    // each box is pictured before it is answered.
    if (options.messageShots.empty()) {
      extras.answers = std::make_unique<ScriptedMessageBox>(script->answers);
    } else {
      // Kept in this frame because the PicturedMessageBox holds only a reference to it.
      scriptAnswers = std::make_unique<ScriptedMessageBox>(script->answers);
      extras.answers = std::make_unique<PicturedMessageBox>(*scriptAnswers, options.messageShots);
    }
    // The lambda refers to `script` in this frame, which lives until RunWindowProgram returns.
    extras.beforeLoad = [&script](WindowRunParts& parts) { PlayRunScript(parts.window, script->steps); };
  } else if (!options.menusShot.empty() || !options.screenshot.empty()) {
    extras.picture = true;
    extras.afterLoad = [&options](WindowRunParts& parts) {
      // Only one picture job runs, chosen in this order: menus, tools, prefs, then the plain
      // window.
      if (!options.menusShot.empty()) {
        ScheduleMenusShot(parts.window, options);
      } else if (!options.toolsShot.empty()) {
        ScheduleToolsShot(parts.window, options);
      } else if (!options.prefsShot.empty()) {
        SchedulePrefsShot(parts, options);
      } else {
        ScheduleWindowShot(parts.window, options);
      }
    };
  }
  // sampleDrives lives in this frame, so the pointer handed to extras stays valid for the whole
  // run.
  std::optional<SimulatedDriveEngine> sampleDrives;
  if (options.demo) {
    sampleDrives.emplace(SimulatedDriveEngine::WithSampleDrives());
    extras.sampleDrives = &*sampleDrives;
  }
  return RunWindowProgram(argv0, options.start, std::move(extras));
}

}  // namespace zarnix::app
