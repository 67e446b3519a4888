// SPDX-License-Identifier: MIT
// The shared test files of tests/data/, as every front-end's tests read them:
// manifest.tsv names each texture (its path relative to tests/data/), what it
// must give and, for a refusal, why. One line a file, three tab-separated
// fields; '#' starts a comment line:
//
//   ring-dxt1.tex                picture    -
//   cut-short-dxt3.tex           cut-short  -
//   empty.tex                    refused    too-short
//
// A picture or a texture cut short (shown with what it holds) has three
// expected pictures beside it, made by the tests' reference decoder:
// expected/NAME.png, 24-bit, over the viewer's checkerboard;
// expected/NAME-alpha.png, the texture's own pixels with alpha (pixels the
// file does not hold are 0, 0, 0, 0); and expected/NAME-thumbnail.png, a
// thumbnail at the picture's own size: the texture's own alpha where the file
// holds pixels, the checkerboard, opaque, where it does not, and a fully
// transparent pixel 0, 0, 0, 0 (a thumbnail keeps no colour there). NAME is
// the file's name without ".tex". Each front-end turns a refusal's
// reason into its own error code or message. Plain standard C++, so that the
// Windows test hosts read the same set.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace dhtex::test_data {

enum class Expectation { Picture, CutShort, Refused };

// Why a refused texture is refused; None for the others.
enum class Reason {
  None,
  TooShort,       // fewer bytes than a header
  NoSignature,    // the first 19 bytes are not "Talvor Texture file"
  SizeOverLimit,  // a side over 2000
  NoPixels,       // a side of 0: the header is good, there is nothing to show
};

struct Entry {
  std::string file;  // relative to the data directory
  std::string name;  // the file's own name without ".tex": names the expected pictures
  Expectation expectation = Expectation::Picture;
  Reason reason = Reason::None;

  bool Shown() const { return expectation != Expectation::Refused; }
};

inline const char* ReasonKey(Reason reason) {
  switch (reason) {
    case Reason::None:
      return "-";
    case Reason::TooShort:
      return "too-short";
    case Reason::NoSignature:
      return "no-signature";
    case Reason::SizeOverLimit:
      return "size-over-limit";
    case Reason::NoPixels:
      return "no-pixels";
  }
  return "?";
}

inline const char* ExpectationKey(Expectation expectation) {
  switch (expectation) {
    case Expectation::Picture:
      return "picture";
    case Expectation::CutShort:
      return "cut-short";
    case Expectation::Refused:
      return "refused";
  }
  return "?";
}

// One manifest line (no newline) in, one entry out; false with `error` for a
// line that is not three known fields, or a refusal without a reason (and a
// reason without a refusal).
inline bool ParseManifestLine(const std::string& line, Entry& entry, std::string& error) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
  if (fields.size() != 3) {
    error = "not three tab-separated fields: " + line;
    return false;
  }
  entry = Entry{};
  entry.file = fields[0];
  const size_t slash = entry.file.find_last_of('/');
  entry.name = entry.file.substr(slash == std::string::npos ? 0 : slash + 1);
  if (entry.name.size() > 4 && entry.name.compare(entry.name.size() - 4, 4, ".tex") == 0) {
    entry.name.resize(entry.name.size() - 4);
  }
  bool known = false;
  for (Expectation e : {Expectation::Picture, Expectation::CutShort, Expectation::Refused}) {
    if (fields[1] == ExpectationKey(e)) {
      entry.expectation = e;
      known = true;
    }
  }
  if (!known) {
    error = "unknown expectation '" + fields[1] + "': " + line;
    return false;
  }
  known = false;
  for (Reason r : {Reason::None, Reason::TooShort, Reason::NoSignature, Reason::SizeOverLimit, Reason::NoPixels}) {
    if (fields[2] == ReasonKey(r)) {
      entry.reason = r;
      known = true;
    }
  }
  if (!known) {
    error = "unknown reason '" + fields[2] + "': " + line;
    return false;
  }
  if ((entry.expectation == Expectation::Refused) != (entry.reason != Reason::None)) {
    error = "a refusal needs a reason, and only a refusal has one: " + line;
    return false;
  }
  return true;
}

inline std::string ManifestLine(const Entry& entry) {
  return entry.file + "\t" + ExpectationKey(entry.expectation) + "\t" + ReasonKey(entry.reason);
}

// The entries of DIR/manifest.tsv; false with `error` when it cannot be read
// or a line does not parse, or it names nothing.
inline bool ReadManifest(const std::string& dir, std::vector<Entry>& entries, std::string& error) {
  entries.clear();
  std::ifstream in(dir + "/manifest.tsv");
  if (!in) {
    error = "cannot read " + dir + "/manifest.tsv";
    return false;
  }
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    Entry entry;
    if (!ParseManifestLine(line, entry, error)) return false;
    entries.push_back(entry);
  }
  if (entries.empty()) error = dir + "/manifest.tsv names no file";
  return !entries.empty();
}

inline std::string TexturePath(const std::string& dir, const Entry& entry) { return dir + "/" + entry.file; }
inline std::string ExpectedPicturePath(const std::string& dir, const Entry& entry) {
  return dir + "/expected/" + entry.name + ".png";
}
inline std::string ExpectedAlphaPath(const std::string& dir, const Entry& entry) {
  return dir + "/expected/" + entry.name + "-alpha.png";
}
inline std::string ExpectedThumbnailPath(const std::string& dir, const Entry& entry) {
  return dir + "/expected/" + entry.name + "-thumbnail.png";
}

}  // namespace dhtex::test_data
