// DOS services that pass every call on to other DOS services: the base for a wrapper that watches
// or changes only a few of them (a soak that records the files a program creates, a test whose
// disk fills up).
#pragma once

#include "platform/dos.h"

namespace kelvor {

class ForwardingDos : public Dos {
 public:
  explicit ForwardingDos(Dos& inner) : inner_(inner) {}

  Console& GetConsole() override { return inner_.GetConsole(); }
  std::vector<std::string> Arguments() override { return inner_.Arguments(); }
  std::string CurrentDirectory() override { return inner_.CurrentDirectory(); }
  void WaitForKey() override { inner_.WaitForKey(); }
  std::optional<std::string> ReadTextFile(std::string_view name) override {
    return inner_.ReadTextFile(name);
  }
  void CreateTextFile(std::string_view name) override { inner_.CreateTextFile(name); }
  void AppendTextLine(std::string_view name, std::string_view text) override {
    inner_.AppendTextLine(name, text);
  }
  bool Exists(std::string_view name) override { return inner_.Exists(name); }
  bool IsSameFile(std::string_view name, std::string_view host_path) override {
    return inner_.IsSameFile(name, host_path);
  }
  std::unique_ptr<DosFile> OpenForReading(std::string_view name) override {
    return inner_.OpenForReading(name);
  }
  std::unique_ptr<DosFile> CreateForWriting(std::string_view name) override {
    return inner_.CreateForWriting(name);
  }
  std::vector<std::string> FindFiles(std::string_view pattern) override {
    return inner_.FindFiles(pattern);
  }
  std::unique_ptr<DosFile> CreateReplacement(std::string_view name) override {
    return inner_.CreateReplacement(name);
  }
  std::string LastFailure() override { return inner_.LastFailure(); }
  std::string FullPath(std::string_view name) override { return inner_.FullPath(name); }
  std::string HostFullPath(std::string_view host_path) override {
    return inner_.HostFullPath(host_path);
  }
  bool HostEntryExists(std::string_view host_path) override {
    return inner_.HostEntryExists(host_path);
  }
  bool RemoveFile(std::string_view name) override { return inner_.RemoveFile(name); }
  void AppendToHostFile(std::string_view host_path, std::string_view text) override {
    inner_.AppendToHostFile(host_path, text);
  }

 private:
  Dos& inner_;
};

}  // namespace kelvor
