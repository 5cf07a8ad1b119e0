// The private node directory a door runs in under tavrin: CONFIG.RA, MODEM.RA and EXITINFO.BBS
// written there before the door starts, EXITINFO.BBS read back after it ends.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>

#include "runtime/records.h"

namespace tavrin {

class NodeDir {
 public:
  // A new directory of mode 0700 under TMPDIR (else /tmp); null with `error` when it cannot be
  // made.
  static std::unique_ptr<NodeDir> Create(std::string& error);
  ~NodeDir();  // removes the directory and everything in it
  NodeDir(const NodeDir&) = delete;
  NodeDir& operator=(const NodeDir&) = delete;

  const std::string& path() const { return path_; }

  // CONFIG.RA, MODEM.RA (port 1) and EXITINFO.BBS; false with `error` on a write failure.
  bool WriteFiles(const door::RaConfigRecord& config, const door::ExitInfoRecord& info,
                  std::string& error);
  // A further file `name` of the node directory, made new with `bytes`; false with `error`.
  bool WriteFile(const std::string& name, std::string_view bytes, std::string& error) const;
  // A symbolic link `name` in the node directory to `target`; false with `error`.
  bool Link(const std::string& name, const std::string& target, std::string& error) const;
  // The record the door wrote back: true only when EXITINFO.BBS was replaced by the door (a
  // new file, not the one written here) and holds one complete record.
  bool ReadWrittenBack(door::ExitInfoRecord& info) const;

 private:
  explicit NodeDir(std::string path) : path_(std::move(path)) {}

  std::string path_;
  dev_t exitinfo_device_ = 0;
  ino_t exitinfo_inode_ = 0;
};

}  // namespace tavrin
