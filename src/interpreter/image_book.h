// ImageBook: the one book of the image names a run has made. Every name is kept under one key, the
// name upper-cased (full Unicode upper-casing), so that EXISTS and FRAMECOUNT find an image however a
// program writes its name. The engine, though, finds an image only by its name exactly as written, so
// each entry also keeps the spellings the engine holds: those are the names a drawing statement may
// name. The book also notes, once each, the names a drawing statement named without an image, and
// counts the picture loads under way. One book per run, shared by every context; one lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zv::interpreter {

class ImageBook {
 public:
  ImageBook() = default;
  ImageBook(const ImageBook&) = delete;
  ImageBook& operator=(const ImageBook&) = delete;

  // What a record of a made image writes. `exists`: EXISTS knows the name from now on (otherwise it is
  // left as it was); `frames`: FRAMECOUNT's answer, none leaving it as it was. The spelling is always
  // recorded: the engine holds the image under it.
  struct Made {
    bool exists = true;
    std::optional<std::uint32_t> frames;
  };
  void record(std::string_view name, const Made& made);
  // What a forget of an image takes back. `exists_and_frames`: what EXISTS and FRAMECOUNT know of the
  // name, whatever its case; the spelling is always dropped (only that spelling: another spelling of the
  // same name is another image to the engine), and with the last spelling what EXISTS and FRAMECOUNT
  // know goes too.
  struct Forgotten {
    bool exists_and_frames = true;
  };
  void forget(std::string_view name, const Forgotten& forgotten);

  // Whether EXISTS knows the name (without regard to case).
  bool exists(std::string_view name) const;
  // FRAMECOUNT: the frames recorded for the name (without regard to case); 1 for a name never recorded.
  std::uint32_t frame_count(std::string_view name) const;
  // Whether the engine holds an image under exactly this spelling.
  bool may_draw(std::string_view name) const;
  // Every spelling the engine holds an image under, in byte order.
  std::vector<std::string> drawable_names() const;

  // A picture load is under way on one of the run's threads: from its request until its name is
  // recorded or the load has failed.
  bool loads_under_way() const;
  // One picture load, under way from its construction to its end. `made` records the spelling while the
  // load still counts, so that no other thread finds the name neither made nor loading.
  class LoadUnderWay {
   public:
    LoadUnderWay(ImageBook& book, std::string_view name);
    ~LoadUnderWay();
    LoadUnderWay(const LoadUnderWay&) = delete;
    LoadUnderWay& operator=(const LoadUnderWay&) = delete;
    void made();

   private:
    ImageBook& book_;
    std::string name_;
  };

  // Each name a drawing statement names without an image is noted once, and at most `limit` names a
  // run: the count of names noted so far, this one included, when this one is to be noted now; nothing
  // for a name noted before and for every name past the limit. Names are noted as written.
  std::optional<std::size_t> first_note_of(std::string_view name, std::size_t limit);

 private:
  struct Entry {
    std::set<std::string, std::less<>> spellings;  // the names the engine holds images under
    bool exists = false;
    std::optional<std::uint32_t> frames;
    bool empty() const { return spellings.empty() && !exists && !frames; }
  };

  mutable std::mutex mu_;
  std::map<std::string, Entry, std::less<>> entries_;  // by upper-cased name
  std::set<std::string, std::less<>> noted_;           // the names noted as naming no image
  std::size_t loads_ = 0;                              // picture loads under way
};

}  // namespace zv::interpreter
