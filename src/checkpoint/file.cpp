// save(obj, path) and load(path): checkpoint files in a binary format of our own (described in
// docs/checkpoint-format.md). The file holds the same reductions that pickle uses, as a table of
// objects whose arguments are plain values, raw little-endian arrays and references to earlier
// objects; loading calls only this module's reconstructors, which check everything they are
// given, and runs no other code.
//
// The reader trusts nothing: every length and offset is checked against the file's size before
// anything is allocated for it, every section against its checksum before it is used, and each
// array section is read when the object that needs it is built and may be named only once, so
// what a load allocates is bounded by the file's size plus the state it builds.
#include "checkpoint/checkpoint.hpp"
#include "module/named_object.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <random>
#include <type_traits>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace brivanta::checkpoint {

namespace {

constexpr char kMagic[8] = {'\x93', 'B', 'R', 'V', 'C', 'K', 'P', 'T'};
constexpr std::uint32_t kVersion = 1;
constexpr std::uint32_t kByteOrderMark = 0x0A0B0C0D;
constexpr std::uint64_t kHeaderBytes = 32;
constexpr std::uint64_t kEntryBytes = 32;
constexpr std::uint64_t kAlignment = 8;
constexpr int kMaxDepth = 64;

// Section types: the structure, then one per array element type.
enum SectionType : std::uint32_t { kStructure = 0, kU8 = 1, kU32 = 2, kU64 = 3, kF64 = 4 };

std::uint64_t element_size(std::uint32_t type) {
  switch (type) {
    case kU8: return 1;
    case kU32: return 4;
    case kU64: case kF64: return 8;
    default: return 0;
  }
}

// Value tags of the structure section.
enum Tag : std::uint8_t {
  kNone = 0, kFalse = 1, kTrue = 2, kUInt = 3, kNegInt = 4, kFloat = 5, kStr = 6,
  kTuple = 7, kList = 8, kDict = 9, kArray = 10, kObject = 11,
};

// ---- Little-endian words and the checksum -------------------------------------------------

// Written byte by byte, so that the file reads the same on a machine of either byte order.
template <typename T>
T load_le(const unsigned char* p) {
  std::make_unsigned_t<T> v = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<std::make_unsigned_t<T>>(p[i]) << (8 * i);
  return static_cast<T>(v);
}

template <typename T>
void store_le(std::string& out, T value) {
  const auto v = static_cast<std::make_unsigned_t<T>>(value);
  for (std::size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A 64-bit checksum over four lanes of 8-byte little-endian words (the tail padded with zero
// bytes). Each step lane = rotl(lane ^ word, 31) * K is a bijection of the lane for a fixed word
// and of the word for a fixed lane, and so is each step of the final fold, so any change confined
// to one 8-byte word always changes the sum; other changes do so with odds of 2^-64 against.
//
// The bytes may be given in pieces (each but the last a multiple of 32 bytes long), so that each
// piece is summed while it is in cache for being read or written.
constexpr std::uint64_t kMix = 0x9E3779B97F4A7C15ull;
class Checksum {
 public:
  static constexpr std::uint64_t kBlock = 32;

  void add(const unsigned char* p, std::uint64_t n) {
    const auto step = [](std::uint64_t l, std::uint64_t w) { return std::rotl(l ^ w, 31) * kMix; };
    // The lanes live in registers and each block is read as four words at once: the four chains
    // of multiplications then overlap, at several GB/s.
    std::uint64_t a = lane_[0], b = lane_[1], c = lane_[2], d = lane_[3];
    std::uint64_t i = 0;
    for (; i + kBlock <= n; i += kBlock) {
      std::uint64_t w[4];
      if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(w, p + i, sizeof(w));
      } else {
        for (int k = 0; k < 4; ++k) w[k] = load_le<std::uint64_t>(p + i + 8 * k);
      }
      a = step(a, w[0]);
      b = step(b, w[1]);
      c = step(c, w[2]);
      d = step(d, w[3]);
    }
    lane_ = {a, b, c, d};
    if (i < n) {
      unsigned char tail[kBlock] = {};
      std::memcpy(tail, p + i, n - i);
      for (int k = 0; k < 4; ++k) lane_[k] = step(lane_[k], load_le<std::uint64_t>(tail + 8 * k));
    }
    length_ += n;
  }

  std::uint64_t sum() const {
    std::uint64_t h = length_ * kMix;
    for (int k = 0; k < 4; ++k) h = std::rotl(h ^ lane_[k], 27) * kMix;
    return h ^ (h >> 29);
  }

 private:
  std::array<std::uint64_t, 4> lane_ = {0x243F6A8885A308D3ull, 0x13198A2E03707344ull,
                                        0xA4093822299F31D0ull, 0x082EFA98EC4E6C89ull};
  std::uint64_t length_ = 0;
};

// Large sections are written, read and summed in pieces of this many bytes (a multiple of the
// checksum's block of 32), which stay in cache between the copy and the sum.
constexpr std::uint64_t kPiece = std::uint64_t{256} << 10;
static_assert(kPiece % Checksum::kBlock == 0, "only the last piece may end in a partial block");

std::uint64_t checksum(const unsigned char* p, std::uint64_t n) {
  Checksum sum;
  sum.add(p, n);
  return sum.sum();
}

std::string path_of(py::handle path) {
  const py::object fs = py::module_::import("os").attr("fspath")(path);
  if (!PyUnicode_Check(fs.ptr())) throw py::type_error("path must be a str or an os.PathLike of str");
  return fs.cast<std::string>();
}

[[noreturn]] void os_error(const std::string& path) {
  PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
  throw py::error_already_set();
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { close(); }
  int get() const { return fd_; }
  int close() {
    const int rc = fd_ >= 0 ? ::close(fd_) : 0;
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

// ---- Writing ----------------------------------------------------------------------------

struct Section {
  std::uint32_t type;
  const unsigned char* data;
  std::uint64_t length;
  std::uint64_t sum = 0;
};

class Writer {
 public:
  // Encodes the root value; the objects it reaches come first, each after those it is built over.
  void encode_root(py::handle root) {
    std::string value;
    encode(root, value, 0);
    structure_.clear();
    store_le<std::uint32_t>(structure_, static_cast<std::uint32_t>(object_count_));
    structure_ += objects_;
    structure_ += value;
  }

  void write(const std::string& path) {
    std::vector<Section> sections;
    sections.push_back({kStructure, reinterpret_cast<const unsigned char*>(structure_.data()), structure_.size()});
    for (const auto& [type, array] : arrays_) {
      sections.push_back({type, static_cast<const unsigned char*>(array.data()),
                          static_cast<std::uint64_t>(array.nbytes())});
    }
    std::vector<std::uint64_t> offsets;
    std::uint64_t offset = kHeaderBytes + kEntryBytes * sections.size();
    for (const Section& s : sections) {
      offset = (offset + kAlignment - 1) / kAlignment * kAlignment;
      offsets.push_back(offset);
      offset += s.length;
    }

    // A temporary file beside the target, renamed over it once its bytes are on disk; then the
    // directory's entry is made durable too. A crash leaves the old file or the new one.
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::random_device entropy;
    const std::string temp = (dir == "/" ? "" : dir) + "/." + base + "." + std::to_string(::getpid()) + "." +
                             std::to_string(entropy()) + ".tmp";
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.get() < 0) os_error(temp);
    try {
      // The sections first, each summed a piece at a time as it is written (while the piece is
      // still in cache), then the header and the table of sums in front of them.
      std::uint64_t at = kHeaderBytes + kEntryBytes * sections.size();
      if (::lseek(fd.get(), static_cast<off_t>(at), SEEK_SET) < 0) os_error(temp);
      for (std::size_t i = 0; i < sections.size(); ++i) {
        static constexpr unsigned char zeros[kAlignment] = {};
        put(fd.get(), temp, zeros, offsets[i] - at);
        Checksum sum;
        for (std::uint64_t done = 0; done < sections[i].length; done += kPiece) {
          const std::uint64_t piece = std::min(kPiece, sections[i].length - done);
          sum.add(sections[i].data + done, piece);
          put(fd.get(), temp, sections[i].data + done, piece);
        }
        sections[i].sum = sum.sum();
        at = offsets[i] + sections[i].length;
      }
      std::string head(kMagic, sizeof(kMagic));
      store_le<std::uint32_t>(head, kVersion);
      store_le<std::uint32_t>(head, kByteOrderMark);
      store_le<std::uint64_t>(head, sections.size());
      std::string table;
      for (std::size_t i = 0; i < sections.size(); ++i) {
        store_le<std::uint32_t>(table, sections[i].type);
        store_le<std::uint32_t>(table, 0);
        store_le<std::uint64_t>(table, offsets[i]);
        store_le<std::uint64_t>(table, sections[i].length);
        store_le<std::uint64_t>(table, sections[i].sum);
      }
      std::string covered = head + table;
      store_le<std::uint64_t>(head, checksum(reinterpret_cast<const unsigned char*>(covered.data()), covered.size()));
      if (::lseek(fd.get(), 0, SEEK_SET) < 0) os_error(temp);
      put(fd.get(), temp, reinterpret_cast<const unsigned char*>(head.data()), head.size());
      put(fd.get(), temp, reinterpret_cast<const unsigned char*>(table.data()), table.size());
      if (::fsync(fd.get()) != 0) os_error(temp);
      if (fd.close() != 0) os_error(temp);
      if (::rename(temp.c_str(), path.c_str()) != 0) os_error(path);
    } catch (...) {
      ::unlink(temp.c_str());
      throw;
    }
    Fd directory(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() < 0 || ::fsync(directory.get()) != 0) os_error(dir);
  }

 private:
  std::string objects_;
  std::uint64_t object_count_ = 0;
  std::unordered_map<PyObject*, std::uint32_t> memo_;
  std::vector<py::object> keep_;  // every memoised object stays alive while its id is a key
  std::vector<std::pair<std::uint32_t, py::array>> arrays_;
  std::string structure_;

  static void put(int fd, const std::string& path, const unsigned char* p, std::uint64_t n) {
    while (n > 0) {
      const ssize_t w = ::write(fd, p, n);
      if (w < 0) {
        if (errno == EINTR) continue;
        os_error(path);
      }
      p += w;
      n -= static_cast<std::uint64_t>(w);
    }
  }

  static void count(std::string& out, std::uint64_t n, const char* what) {
    if (n > 0xFFFFFFFFull) throw py::value_error(std::string("cannot save a ") + what + " of more than 2**32 - 1 items");
    store_le<std::uint32_t>(out, static_cast<std::uint32_t>(n));
  }

  std::uint32_t encode_object(py::handle object, int depth) {
    if (auto it = memo_.find(object.ptr()); it != memo_.end()) return it->second;
    const py::tuple reduced = reduce(object);
    const std::string name = py::str(reduced[0].attr("__name__")).cast<std::string>();
    std::uint8_t kind = 0;
    while (kind < std::size(kReconstructors) && name != kReconstructors[kind]) ++kind;
    std::string args;
    encode(reduced[1], args, depth + 1);
    const auto index = static_cast<std::uint32_t>(object_count_++);
    objects_.push_back(static_cast<char>(kind));
    objects_ += args;
    keep_.push_back(py::reinterpret_borrow<py::object>(object));
    memo_.emplace(object.ptr(), index);
    return index;
  }

  void encode_array(const py::array& array, std::string& out) {
    std::uint32_t type = 0;
    if (array.dtype().equal(py::dtype::of<std::uint8_t>())) type = kU8;
    if (array.dtype().equal(py::dtype::of<std::uint32_t>())) type = kU32;
    if (array.dtype().equal(py::dtype::of<std::uint64_t>())) type = kU64;
    if (array.dtype().equal(py::dtype::of<double>())) type = kF64;
    if (type == 0 || array.ndim() != 1 || (array.flags() & py::array::c_style) == 0) {
      throw py::type_error("only one-dimensional contiguous arrays of uint8, uint32, uint64 and float64 are saved");
    }
    static_assert(std::endian::native == std::endian::little,
                  "the arrays are written as they lie in memory, which must be little-endian");
    out.push_back(static_cast<char>(kArray));
    store_le<std::uint32_t>(out, static_cast<std::uint32_t>(arrays_.size() + 1));
    arrays_.emplace_back(type, array);
  }

  void encode(py::handle v, std::string& out, int depth) {
    if (depth > kMaxDepth) throw py::value_error("cannot save values nested more than 64 deep");
    PyObject* p = v.ptr();
    if (p == Py_None) {
      out.push_back(static_cast<char>(kNone));
    } else if (PyBool_Check(p)) {
      out.push_back(static_cast<char>(p == Py_True ? kTrue : kFalse));
    } else if (PyLong_CheckExact(p)) {
      int overflow = 0;
      const long long s = PyLong_AsLongLongAndOverflow(p, &overflow);
      if (overflow == 0 && s < 0) {
        out.push_back(static_cast<char>(kNegInt));
        store_le<std::int64_t>(out, s);
        return;
      }
      const unsigned long long u = PyLong_AsUnsignedLongLong(p);
      if (u == static_cast<unsigned long long>(-1) && PyErr_Occurred() != nullptr) {
        PyErr_Clear();
        throw py::value_error("cannot save an int outside [-2**63, 2**64)");
      }
      out.push_back(static_cast<char>(kUInt));
      store_le<std::uint64_t>(out, u);
    } else if (PyFloat_CheckExact(p)) {
      out.push_back(static_cast<char>(kFloat));
      store_le<std::uint64_t>(out, std::bit_cast<std::uint64_t>(PyFloat_AS_DOUBLE(p)));
    } else if (PyUnicode_CheckExact(p)) {
      Py_ssize_t size = 0;
      const char* utf8 = PyUnicode_AsUTF8AndSize(p, &size);
      if (utf8 == nullptr) throw py::error_already_set();
      out.push_back(static_cast<char>(kStr));
      count(out, static_cast<std::uint64_t>(size), "str");
      out.append(utf8, static_cast<std::size_t>(size));
    } else if (PyTuple_CheckExact(p) || PyList_CheckExact(p)) {
      const py::list items = py::reinterpret_steal<py::list>(PySequence_List(p));
      if (!items) throw py::error_already_set();
      out.push_back(static_cast<char>(PyTuple_CheckExact(p) ? kTuple : kList));
      count(out, items.size(), "tuple or list");
      for (py::handle item : items) encode(item, out, depth + 1);
    } else if (PyDict_CheckExact(p)) {
      const py::list keys = py::reinterpret_borrow<py::dict>(v).attr("keys")().cast<py::list>();
      out.push_back(static_cast<char>(kDict));
      count(out, keys.size(), "dict");
      for (py::handle key : keys) {
        if (!PyUnicode_CheckExact(key.ptr())) throw py::type_error("the keys of a saved dict must be str");
        encode(key, out, depth + 1);
        encode(py::reinterpret_borrow<py::dict>(v)[key], out, depth + 1);
      }
    } else if (py::isinstance<py::array>(v)) {
      encode_array(py::reinterpret_borrow<py::array>(v), out);
    } else if (Shared* shared = nullptr; py::isinstance<Shared>(v) && (shared = &v.cast<Shared&>()) != nullptr) {
      encode(shared->objects, out, depth);
    } else {
      const std::uint32_t index = encode_object(v, depth);
      out.push_back(static_cast<char>(kObject));
      store_le<std::uint32_t>(out, index);
    }
  }
};

// ---- Reading ----------------------------------------------------------------------------

struct Entry {
  std::uint32_t type;
  std::uint64_t offset;
  std::uint64_t length;
  std::uint64_t sum;
  bool used = false;
};

class Reader {
 public:
  explicit Reader(std::string path) : path_(std::move(path)), fd_(::open(path_.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd_.get() < 0) os_error(path_);
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) os_error(path_);
    if (!S_ISREG(st.st_mode)) fail("is not a regular file");
    size_ = static_cast<std::uint64_t>(st.st_size);
  }

  py::object load() {
    read_table();
    const Entry& s = entries_[0];
    structure_ = read_bytes(s.offset, s.length);
    check_sum(0, reinterpret_cast<const unsigned char*>(structure_.data()), s.length);
    pos_ = 0;
    const std::uint32_t count = u32("the object count");
    // Every object takes at least two bytes (its kind and a tag).
    if (count > structure_.size() / 2) fail_at("the object count " + std::to_string(count) + " cannot fit the structure");
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint64_t at = pos_;
      const std::uint8_t kind = u8("an object's kind");
      if (kind >= std::size(kReconstructors)) fail_in(at, "object " + std::to_string(i) + " is of unknown kind " + std::to_string(kind));
      const py::object args = value(0);
      if (!PyTuple_Check(args.ptr())) fail_in(at, "the arguments of object " + std::to_string(i) + " are not a tuple");
      const py::object reconstructor = this_module().attr(kReconstructors[kind]);
      try {
        objects_.push_back(reconstructor(*args));
      } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError)) throw;
        fail_in(at, "object " + std::to_string(i) + " (" + std::string(kReconstructors[kind] + 1) + "): " +
                        py::str(e.value()).cast<std::string>());
      }
    }
    py::object root = value(0);
    if (pos_ != structure_.size()) fail_at("bytes left after the root value");
    return root;
  }

 private:
  std::string path_;
  Fd fd_;
  std::uint64_t size_ = 0;
  std::vector<Entry> entries_;
  std::string structure_;
  std::uint64_t pos_ = 0;
  std::vector<py::object> objects_;

  [[noreturn]] void fail(const std::string& what) const {
    throw py::value_error("checkpoint file " + path_ + ": " + what);
  }
  [[noreturn]] void fail_at(const std::string& what) const { fail_in(pos_, what); }
  [[noreturn]] void fail_in(std::uint64_t at, const std::string& what) const {
    fail("structure section, byte " + std::to_string(at) + ": " + what);
  }

  std::string read_bytes(std::uint64_t offset, std::uint64_t length) {
    std::string out(length, '\0');
    read_into(offset, reinterpret_cast<unsigned char*>(out.data()), length);
    return out;
  }

  void read_into(std::uint64_t offset, unsigned char* p, std::uint64_t length) {
    while (length > 0) {
      const ssize_t r = ::pread(fd_.get(), p, length, static_cast<off_t>(offset));
      if (r < 0) {
        if (errno == EINTR) continue;
        os_error(path_);
      }
      if (r == 0) fail("ends at byte " + std::to_string(offset) + " (truncated while being read)");
      p += r;
      offset += static_cast<std::uint64_t>(r);
      length -= static_cast<std::uint64_t>(r);
    }
  }

  void check_sum(std::size_t i, const unsigned char* p, std::uint64_t n) const {
    if (checksum(p, n) != entries_[i].sum) sum_mismatch(i, n);
  }
  [[noreturn]] void sum_mismatch(std::size_t i, std::uint64_t n) const {
    fail("section " + std::to_string(i) + " (bytes " + std::to_string(entries_[i].offset) + " to " +
         std::to_string(entries_[i].offset + n) + ") does not match its checksum");
  }

  void read_table() {
    if (size_ < kHeaderBytes) fail("is " + std::to_string(size_) + " bytes long, shorter than the 32-byte header");
    unsigned char head[kHeaderBytes];
    read_into(0, head, kHeaderBytes);
    if (std::memcmp(head, kMagic, sizeof(kMagic)) != 0) fail("is not a brivanta checkpoint (wrong magic number)");
    const auto version = load_le<std::uint32_t>(head + 8);
    if (version > kVersion) {
      fail("has format version " + std::to_string(version) + ", newer than this brivanta reads (" +
           std::to_string(kVersion) + ")");
    }
    if (version == 0) fail("has format version 0, which does not exist");
    if (load_le<std::uint32_t>(head + 12) != kByteOrderMark) fail("has a byte-order mark other than little-endian");
    const auto sections = load_le<std::uint64_t>(head + 16);
    if (sections == 0 || sections > (size_ - kHeaderBytes) / kEntryBytes) {
      fail("header: " + std::to_string(sections) + " sections do not fit a file of " + std::to_string(size_) + " bytes");
    }
    std::string covered(reinterpret_cast<const char*>(head), 24);
    covered += read_bytes(kHeaderBytes, sections * kEntryBytes);
    if (checksum(reinterpret_cast<const unsigned char*>(covered.data()), covered.size()) !=
        load_le<std::uint64_t>(head + 24)) {
      fail("the header and section table (bytes 0 to " + std::to_string(kHeaderBytes + sections * kEntryBytes) +
           ") do not match their checksum");
    }
    const auto* table = reinterpret_cast<const unsigned char*>(covered.data()) + 24;
    std::uint64_t end = kHeaderBytes + sections * kEntryBytes;
    for (std::uint64_t i = 0; i < sections; ++i) {
      const unsigned char* e = table + i * kEntryBytes;
      Entry entry{load_le<std::uint32_t>(e), load_le<std::uint64_t>(e + 8), load_le<std::uint64_t>(e + 16),
                  load_le<std::uint64_t>(e + 24)};
      const std::string where = "section " + std::to_string(i);
      if ((i == 0) != (entry.type == kStructure) || (i > 0 && element_size(entry.type) == 0)) {
        fail(where + " has type " + std::to_string(entry.type) + " (the first section is the structure, every other an array)");
      }
      if (load_le<std::uint32_t>(e + 4) != 0) fail(where + ": reserved field is not 0");
      // Each section starts where the one before it ends, rounded up to a multiple of 8, and
      // the padding is zero, so that every byte of the file is checked.
      const std::uint64_t expected = (end + kAlignment - 1) / kAlignment * kAlignment;
      if (entry.offset != expected) {
        fail(where + " starts at byte " + std::to_string(entry.offset) + ", not at byte " + std::to_string(expected) +
             " where the one before it ends");
      }
      if (entry.offset > size_ || entry.length > size_ - entry.offset) {
        fail(where + " of " + std::to_string(entry.length) + " bytes from byte " + std::to_string(entry.offset) +
             " runs past the end of the file (" + std::to_string(size_) + " bytes): truncated");
      }
      unsigned char padding[kAlignment] = {};
      read_into(end, padding, entry.offset - end);
      for (std::uint64_t k = 0; k < entry.offset - end; ++k) {
        if (padding[k] != 0) fail("byte " + std::to_string(end + k) + ", padding before " + where + ", is not 0");
      }
      if (i > 0 && entry.length % element_size(entry.type) != 0) {
        fail(where + " has a length of " + std::to_string(entry.length) + " bytes, not a whole number of elements");
      }
      end = entry.offset + entry.length;
      entries_.push_back(entry);
    }
    if (end != size_) fail("is " + std::to_string(size_) + " bytes long, but its sections end at byte " + std::to_string(end));
  }

  void need(std::uint64_t n, const char* what) {
    if (structure_.size() - pos_ < n) fail_at(std::string("the structure ends inside ") + what);
  }
  std::uint8_t u8(const char* what) {
    need(1, what);
    return static_cast<std::uint8_t>(structure_[pos_++]);
  }
  std::uint32_t u32(const char* what) {
    need(4, what);
    const auto v = load_le<std::uint32_t>(reinterpret_cast<const unsigned char*>(structure_.data()) + pos_);
    pos_ += 4;
    return v;
  }
  std::uint64_t u64(const char* what) {
    need(8, what);
    const auto v = load_le<std::uint64_t>(reinterpret_cast<const unsigned char*>(structure_.data()) + pos_);
    pos_ += 8;
    return v;
  }

  // An array section, read and summed a piece at a time: each piece is summed while it is still
  // in the cache the read left it in, instead of in a second pass over the whole array.
  template <typename T>
  py::object array(std::size_t i) {
    const Entry& e = entries_[i];
    py::array_t<T> out(static_cast<py::ssize_t>(e.length / sizeof(T)));
    auto* p = reinterpret_cast<unsigned char*>(out.mutable_data());
    Checksum sum;
    for (std::uint64_t at = 0; at < e.length; at += kPiece) {
      const std::uint64_t piece = std::min(kPiece, e.length - at);
      read_into(e.offset + at, p + at, piece);
      sum.add(p + at, piece);
    }
    if (sum.sum() != e.sum) sum_mismatch(i, e.length);
    return std::move(out);
  }

  py::object value(int depth) {
    if (depth > kMaxDepth) fail_at("values nested more than 64 deep");
    const std::uint64_t at = pos_;
    const std::uint8_t tag = u8("a value's tag");
    switch (tag) {
      case kNone: return py::none();
      case kFalse: return py::bool_(false);
      case kTrue: return py::bool_(true);
      case kUInt: return py::int_(u64("an int"));
      case kNegInt: {
        const auto v = static_cast<std::int64_t>(u64("an int"));
        if (v >= 0) fail_in(at, "a negative int that is not negative");
        return py::reinterpret_steal<py::object>(PyLong_FromLongLong(v));
      }
      case kFloat: return py::float_(std::bit_cast<double>(u64("a float")));
      case kStr: {
        const std::uint32_t n = u32("a str's length");
        need(n, "a str");
        PyObject* s = PyUnicode_DecodeUTF8(structure_.data() + pos_, n, "strict");
        if (s == nullptr) {
          PyErr_Clear();
          fail_in(at, "a str that is not UTF-8");
        }
        pos_ += n;
        return py::reinterpret_steal<py::object>(s);
      }
      case kTuple: case kList: {
        const std::uint32_t n = u32("a length");
        if (n > structure_.size() - pos_) fail_in(at, "a length of " + std::to_string(n) + " past the end of the structure");
        py::list items;
        for (std::uint32_t k = 0; k < n; ++k) items.append(value(depth + 1));
        if (tag == kList) return std::move(items);
        return py::tuple(items);
      }
      case kDict: {
        const std::uint32_t n = u32("a length");
        if (n > structure_.size() - pos_) fail_in(at, "a length of " + std::to_string(n) + " past the end of the structure");
        py::dict d;
        for (std::uint32_t k = 0; k < n; ++k) {
          const std::uint64_t key_at = pos_;
          py::object key = value(depth + 1);
          if (!PyUnicode_Check(key.ptr())) fail_in(key_at, "a dict key that is not a str");
          d[key] = value(depth + 1);
        }
        return std::move(d);
      }
      case kArray: {
        const std::uint32_t i = u32("an array's section");
        if (i == 0 || i >= entries_.size()) fail_in(at, "array section " + std::to_string(i) + " does not exist");
        if (entries_[i].used) fail_in(at, "array section " + std::to_string(i) + " is named twice");
        entries_[i].used = true;
        switch (entries_[i].type) {
          case kU8: return array<std::uint8_t>(i);
          case kU32: return array<std::uint32_t>(i);
          case kU64: return array<std::uint64_t>(i);
          default: return array<double>(i);
        }
      }
      case kObject: {
        const std::uint32_t i = u32("an object's index");
        if (i >= objects_.size()) fail_in(at, "object " + std::to_string(i) + " is not among the objects built before it");
        return objects_[i];
      }
      default: fail_in(at, "unknown value tag " + std::to_string(tag));
    }
  }
};

// Parameter and result types as signatures name them: the stub spells the same.
using PathArg = bindings::Named<"str | os.PathLike[str]">;
using Loaded = bindings::Named<"typing.Any">;

}  // namespace

void register_file(py::module_& m) {
  m.def(
      "save",
      [](py::object obj, PathArg path) {
        Writer writer;
        writer.encode_root(obj);
        writer.write(path_of(path));
      },
      py::arg("obj"), py::arg("path"));
  m.def("load", [](PathArg path) { return Loaded(Reader(path_of(path)).load()); }, py::arg("path"));
}

}  // namespace brivanta::checkpoint
