// A temporary file of this process: created in the temporary directory
// with a unique name, written through a C stream that others may be handed
// (it stays valid until Delete), read back whole or in part, copied, and
// removed by Delete or the destructor.
//
// Threads: none; one owner at a time.
#pragma once

#include <cstdio>
#include <string>

class zynbTMPFILE {
 public:
  zynbTMPFILE() = default;
  ~zynbTMPFILE();
  zynbTMPFILE(const zynbTMPFILE&) = delete;
  zynbTMPFILE& operator=(const zynbTMPFILE&) = delete;

  // Creates the file ("<tmp>/<prefix>XXXXXX"), open for appending. 0, or
  // -1 with the text in ErrMsg(). A file that exists is kept.
  int Create(const std::string& prefix);
  // Empties the file (the stream stays valid).
  int Clear();
  // The first / last `max` bytes of what was written.
  std::string Head(size_t max);
  std::string Tail(size_t max);
  // Copies the content to `path` as zynbReplaceFileIn(`root`, ...) writes
  // it (zynbFile.h): a regular file replaced whole or not at all, a path
  // inside `root` ("": none) reached without following a link. 0, or -1
  // with the text in ErrMsg(), which names the path.
  int Copy(const std::string& path, const std::string& root = {});
  // Closes the stream and removes the file.
  void Delete();

  std::FILE* Stream() const { return stream_; }
  const std::string& Path() const { return path_; }
  const std::string& ErrMsg() const { return error_; }

 private:
  std::FILE* stream_ = nullptr;
  std::string path_;
  std::string error_;
};
