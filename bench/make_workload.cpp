// Writes a benchmark workload into a folder:
//   pristine.cfsi   an archive of ENTRIES entries in DIRS directories, each
//                   with a little old data
//   gameFiles/...   FILES replacement files, spread evenly over the index,
//                   sizes log-uniform between MIN and MAX bytes
//   files.txt       the replacement paths in index order
//   fields.txt      the position of each one's entry fields, in that order
//   make_workload FOLDER ENTRIES DIRS FILES MIN MAX [BIG | same | mods COUNT SHARED]
// With BIG, the first replacement is a sparse file of BIG bytes instead.
// With "same", each replaced entry's old data is as long as its
// replacement (other bytes): what a run reads to fingerprint originals.
// With "mods", FOLDER/mods/ holds COUNT mods (10-mod, 20-mod, ...) of
// FILES files each, SHARED of each mod's entries fed by another mod too
// (half with the mod after it, half with the one before, the last with the
// first) with other bytes of the same size; files.txt lists every mod's
// files. FOLDER-one/ holds the same archive and, under its gameFiles/,
// the files that win (links to the mods' own), in files.txt.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

void le32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7) {
    std::fprintf(stderr, "usage: make_workload FOLDER ENTRIES DIRS FILES MIN MAX [BIG]\n");
    return 2;
  }
  fs::path dir = argv[1];
  long entries = std::atol(argv[2]);
  long dirs = std::atol(argv[3]);
  long files = std::atol(argv[4]);
  double minSize = std::atof(argv[5]);
  double maxSize = std::atof(argv[6]);
  const bool same = argc > 7 && std::string(argv[7]) == "same";
  const bool mods = argc > 9 && std::string(argv[7]) == "mods";
  long long big = argc > 7 && !same && !mods ? std::atoll(argv[7]) : 0;
  fs::create_directories(dir);

  std::string archive = "bench\x01";
  std::vector<std::pair<std::string, std::string>> names;
  std::vector<long long> fieldsAt;  // each entry's offset field
  long perDir = (entries + dirs - 1) / dirs;
  long made = 0;
  for (long d = 0; d < dirs && made < entries; ++d) {
    std::string dirName = "dir" + std::to_string(d) + "/";
    long count = std::min(perDir, entries - made);
    while (count > 0) {
      long here = std::min(count, 255L);  // a directory record holds up to 255 files
      archive += static_cast<char>(dirName.size());
      archive += dirName;
      archive += static_cast<char>(here);
      for (long f = 0; f < here; ++f, ++made) {
        std::string fileName = "file" + std::to_string(made) + ".dat";
        archive += static_cast<char>(fileName.size());
        archive += fileName;
        fieldsAt.push_back(static_cast<long long>(archive.size()));
        le32(archive, static_cast<uint32_t>(made % 1024));
        le32(archive, 16);
        names.emplace_back(dirName, fileName);
      }
      count -= here;
    }
  }
  archive += std::string("\0\0", 2);
  archive.resize((archive.size() + 15) / 16 * 16, '\0');
  const size_t dataStart = archive.size();
  archive += std::string(1024 * 16, 'o');

  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> logSize(std::log(minSize), std::log(maxSize));
  if (mods) {
    const long count = std::atol(argv[8]);
    const long shared = std::atol(argv[9]);
    std::ofstream(dir / "pristine.cfsi", std::ios::binary).write(archive.data(), archive.size());
    fs::path one = dir.string() + "-one";
    fs::create_directories(one);
    fs::copy_file(dir / "pristine.cfsi", one / "pristine.cfsi",
                  fs::copy_options::overwrite_existing);
    // Each slot of the index the mods feed, with the mods that feed it:
    // the pairs' shared entries, then each mod's own, in a shuffled order.
    std::vector<std::vector<long>> owners;
    for (long m = 0; m < count; ++m) {
      for (long k = 0; k < shared / 2; ++k) owners.push_back({m, (m + 1) % count});
    }
    for (long m = 0; m < count; ++m) {
      for (long k = 0; k < files - shared; ++k) owners.push_back({m});
    }
    std::shuffle(owners.begin(), owners.end(), rng);
    std::ofstream list(dir / "files.txt");
    std::ofstream won(one / "files.txt");
    std::vector<char> data;
    long long total = 0;
    const long slots = static_cast<long>(owners.size());
    for (long s = 0; s < slots; ++s) {
      const auto& [d, f] = names[static_cast<size_t>(s * made / slots)];
      const size_t n = static_cast<size_t>(std::exp(logSize(rng)));
      std::string winner;
      for (long m : owners[static_cast<size_t>(s)]) {
        const std::string path = "mods/" + std::to_string(10 * (m + 1)) + "-mod/gameFiles/" + d + f;
        fs::create_directories((dir / path).parent_path());
        data.resize(n);
        for (char& c : data) c = static_cast<char>(rng());
        std::ofstream(dir / path, std::ios::binary).write(data.data(),
                                                          static_cast<std::streamsize>(n));
        total += static_cast<long long>(n);
        list << path << "\n";
        if (path > winner) winner = path;  // the last in the folders' byte order wins
      }
      const fs::path link = one / "gameFiles" / d / f;
      fs::create_directories(link.parent_path());
      fs::create_hard_link(dir / winner, link);
      won << "gameFiles/" << d << f << "\n";
    }
    std::printf("%ld entries, %ld mods of %ld files, %ld entries fed, %.1f MiB\n", made, count,
                files, slots, total / 1048576.0);
    return 0;
  }
  std::vector<size_t> sizes;
  for (long i = 0; i < files; ++i) sizes.push_back(static_cast<size_t>(std::exp(logSize(rng))));
  if (same) {
    std::mt19937_64 old(7);
    for (long i = 0; i < files; ++i) {
      const size_t entry = static_cast<size_t>(i * entries / files);
      std::string fields;
      le32(fields, static_cast<uint32_t>((archive.size() - dataStart) / 16));
      le32(fields, static_cast<uint32_t>(sizes[i]));
      archive.replace(static_cast<size_t>(fieldsAt[entry]), 8, fields);
      for (size_t k = 0; k < sizes[i]; ++k) archive += static_cast<char>(old());
      archive.resize((archive.size() + 15) / 16 * 16, '\0');
    }
  }
  std::ofstream(dir / "pristine.cfsi", std::ios::binary).write(archive.data(), archive.size());

  std::ofstream list(dir / "files.txt");
  std::ofstream fields(dir / "fields.txt");
  std::vector<char> data;
  long long total = 0;
  for (long i = 0; i < files; ++i) {
    const size_t entry = static_cast<size_t>(i * entries / files);
    const auto& [d, f] = names[entry];
    fields << fieldsAt[entry] << "\n";
    fs::path path = dir / "gameFiles" / d / f;
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    if (i == 0 && big > 0) {
      out.close();
      fs::resize_file(path, static_cast<uintmax_t>(big));
      total += big;
    } else {
      const size_t n = sizes[static_cast<size_t>(i)];
      data.resize(n);
      for (char& c : data) c = static_cast<char>(rng());
      out.write(data.data(), static_cast<std::streamsize>(n));
      total += static_cast<long long>(n);
    }
    list << "gameFiles/" << d << f << "\n";
  }
  std::printf("%ld entries, %ld replacement files, %.1f MiB\n", made, files, total / 1048576.0);
  return 0;
}
