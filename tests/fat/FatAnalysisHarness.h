// Runs the volume pass over an image file the way the program does, and
// records what it shows.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "engine/EngineState.h"
#include "engine/VolumePass.h"
#include "fat/FatReaderBackend.h"
#include "fat/SectorReader.h"
#include "platform/FileBlockDevice.h"

namespace zarnix::testing {

// Keeps every log line, listed file and fragmentation bar in the order the pass reports them, so
// tests can inspect the output after the run.
struct RecordingUi : engine::EngineUi {
  std::vector<std::string> log;
  std::vector<std::tuple<char, std::string, std::int32_t>> listed;
  std::vector<engine::FragmentationBar> bars;
  void AddLogLine(const std::string& line) override { log.push_back(line); }
  void ListFile(char tag, const std::string& path, std::int32_t index) override {
    listed.emplace_back(tag, path, index);
  }
  void ShowFragmentationBar(const engine::FragmentationBar& bar) override { bars.push_back(bar); }
};

// Holds the state and the UI together in one heap object, because the state keeps a pointer to the
// UI; the unique_ptr keeps that address stable after the function returns.
struct Analysis {
  engine::EngineState state;
  RecordingUi ui;
};

inline std::unique_ptr<Analysis> AnalyzeImage(const std::filesystem::path& image, std::uint64_t offsetBytes = 0,
                                              bool fullAnalysis = true, std::int32_t mapCells = 2000) {
  auto a = std::make_unique<Analysis>();
  int err = 0;
  auto dev = platform::FileBlockDevice::Open(image, false, platform::FileRange{offsetBytes, 0}, err);
  EXPECT_TRUE(dev) << "open " << image << ": " << err;
  // If the image won't open, the failure is recorded by the EXPECT above and an untouched Analysis
  // comes back, so callers that read its state get defaults.
  if (!dev) return a;
  // The reader and backend exist only for this call, so the whole pass runs inside VolumePass
  // before they go away.
  fat::DeviceSectorReader reader(*dev);
  fat::FatReaderBackend backend(reader);
  a->state.Ui = &a->ui;
  a->state.DriveName = "C:";
  a->state.DriveRoot = "C:\\";
  a->state.MapCellCount = mapCells;
  a->state.FullAnalysis = fullAnalysis;
  engine::PassServices services;
  services.Backend = &backend;
  engine::VolumePass(a->state, services);
  return a;
}

}  // namespace zarnix::testing
