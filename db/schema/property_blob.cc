/*
 * Converts between the stored bytes of a property blob and a list of property groups, and looks up
 * or edits properties in that list. Parse walks the chunks in order and keeps the latest name
 * list, through which it turns each property's name index into a name the Property owns. Serialize
 * goes the other way: it numbers the names while writing the groups, then puts the finished name
 * list ahead of them. Find, FindOrAdd and Set touch only the parsed groups, so an edit shows in
 * the bytes only after another Serialize.
 */
#include "db/schema/property_blob.h"

#include <algorithm>

#include "db/text/collation.h"

namespace jet {
namespace {

// The length is given because the fourth byte is a NUL, where a string_view built from the bare
// literal would stop.
constexpr std::string_view kMagic("KKD\0", 4);
constexpr uint16_t kNamesChunk = 0x0080;
constexpr size_t kChunkHeader = 6;     // u32 length, u16 type
constexpr size_t kGroupHeader = 6;     // u32 block length, u16 name length
constexpr size_t kPropertyHeader = 8;  // u16 length, flags, type, u16 name, u16 value length

// The cast to uint8_t matters where char is signed: a byte of 0x80 or more would otherwise widen
// to a negative number and spoil the higher bits. Bytes 34 12 (hex) give 0x1234. Nothing is
// bounds-checked here; callers first make sure the bytes are there.
uint16_t U16(std::string_view b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) |
                               (static_cast<uint8_t>(b[at + 1]) << 8));
}
uint32_t U32(std::string_view b, size_t at) {
  return U16(b, at) | (static_cast<uint32_t>(U16(b, at + 2)) << 16);
}
void PutU16(std::string* out, uint16_t v) {
  out->push_back(static_cast<char>(v & 0xFF));
  out->push_back(static_cast<char>(v >> 8));
}
void PutU32(std::string* out, uint32_t v) {
  PutU16(out, static_cast<uint16_t>(v & 0xFFFF));
  PutU16(out, static_cast<uint16_t>(v >> 16));
}

bool SameName(std::string_view a, std::string_view b) { return CompareText(a, b) == 0; }

Status Bad(const std::string& where, const std::string& what) {
  return Status::Error(err::kCorrupt, where + ": property blob " + what);
}

// Replaces the whole list, so a second names chunk governs only the groups after it; groups
// already parsed hold their own copies. An empty body gives an empty list.
Status ParseNames(std::string_view body, const std::string& where,
                  std::vector<std::string>* names) {
  names->clear();
  size_t pos = 0;
  while (pos < body.size()) {
    // pos never passes body.size(), so this subtraction cannot wrap; the length checks below
    // compare with the bytes left for the same reason.
    if (body.size() - pos < 2) return Bad(where, "has a name list cut short");
    uint16_t len = U16(body, pos);
    pos += 2;
    if (len > body.size() - pos) return Bad(where, "has a name running past its chunk");
    names->emplace_back(body.substr(pos, len));
    pos += len;
  }
  return Status::OK();
}

// Reads one group's header and name, then its properties until the body is used up. On an error
// *out may be partly filled; Parse then drops it.
Status ParseGroup(std::string_view body, PropertyTarget target,
                  const std::vector<std::string>& names, const std::string& where,
                  PropertyGroup* out) {
  if (body.size() < kGroupHeader)
    return Bad(where, "has a property chunk too short for its header");
  uint32_t block = U32(body, 0);
  uint16_t name_len = U16(body, 4);
  // The block length covers the header and the name but not the properties. For a 5-byte name it
  // must be 11, which is also the offset of the first property.
  if (name_len > body.size() - kGroupHeader || block != kGroupHeader + name_len)
    return Bad(where, "has a property chunk whose name length is inconsistent");
  out->target = target;
  out->name.assign(body.substr(kGroupHeader, name_len));
  out->properties.clear();
  size_t pos = kGroupHeader + name_len;
  while (pos < body.size()) {
    if (body.size() - pos < kPropertyHeader) return Bad(where, "has a property cut short");
    uint16_t len = U16(body, pos);
    uint16_t name_index = U16(body, pos + 4);
    uint16_t value_len = U16(body, pos + 6);
    // The sum is formed as size_t, so a large value length cannot wrap round to match len. A
    // Boolean with its one value byte has value_len 1 and len 9. Passing this test also means len
    // is at least 8, so the loop moves forward.
    if (len != kPropertyHeader + value_len || len > body.size() - pos)
      return Bad(where, "has a property whose length is inconsistent");
    if (name_index >= names.size())
      return Bad(where, "names property " + std::to_string(name_index) + " of " +
                            std::to_string(names.size()));
    Property p;
    p.flags = static_cast<uint8_t>(body[pos + 2]);
    p.type = static_cast<ColumnType>(static_cast<uint8_t>(body[pos + 3]));
    p.name = names[name_index];
    p.value.assign(body.substr(pos + kPropertyHeader, value_len));
    out->properties.push_back(std::move(p));
    pos += len;
  }
  return Status::OK();
}

// The chunk's header, then `body`, with the chunk length filled in.
void AppendChunk(uint16_t type, const std::string& body, std::string* out) {
  PutU32(out, static_cast<uint32_t>(kChunkHeader + body.size()));
  PutU16(out, type);
  out->append(body);
}

}  // namespace

// The pointer is into `properties` and lasts only until that vector changes, for example through a
// Set that appends.
const Property* PropertyGroup::Find(std::string_view property) const {
  for (const Property& p : properties)
    if (SameName(p.name, property)) return &p;
  return nullptr;
}

void PropertyGroup::Set(Property p) {
  for (Property& q : properties) {
    if (SameName(q.name, p.name)) {
      p.name = std::move(q.name);  // the stored spelling stays
      q = std::move(p);
      return;
    }
  }
  properties.push_back(std::move(p));
}

// Clears the old groups first. After an error the groups parsed before the bad chunk remain in
// *out, so its content is usable only when the status is OK.
Status PropertyBlob::Parse(std::string_view bytes, const std::string& where, PropertyBlob* out) {
  out->groups.clear();
  if (bytes.size() < kMagic.size() || bytes.substr(0, kMagic.size()) != kMagic)
    return Bad(where, "does not start with KKD");
  std::vector<std::string> names;
  bool have_names = false;
  size_t pos = kMagic.size();
  while (pos < bytes.size()) {
    if (bytes.size() - pos < kChunkHeader) return Bad(where, "ends inside a chunk header");
    uint32_t len = U32(bytes, pos);
    uint16_t type = U16(bytes, pos + 4);
    // A length below 6 would make the body size wrap below zero, and a length of 0 would keep pos
    // in place for ever.
    if (len < kChunkHeader || len > bytes.size() - pos)
      return Bad(where, "has a chunk of length " + std::to_string(len) + " at offset " +
                            std::to_string(pos));
    std::string_view body = bytes.substr(pos + kChunkHeader, len - kChunkHeader);
    if (type == kNamesChunk) {
      JET_RETURN_IF_ERROR(ParseNames(body, where, &names));
      have_names = true;
    } else if (type <= static_cast<uint16_t>(PropertyTarget::kIndex)) {
      // A flag is used rather than names.empty(), since an empty name list still counts as
      // present, for instance ahead of a group without properties.
      if (!have_names) return Bad(where, "has properties before its name list");
      PropertyGroup g;
      JET_RETURN_IF_ERROR(ParseGroup(body, static_cast<PropertyTarget>(type), names, where, &g));
      out->groups.push_back(std::move(g));
    } else {
      return Bad(where, "has a chunk of unknown type " + std::to_string(type));
    }
    pos += len;
  }
  return Status::OK();
}

std::string PropertyBlob::Serialize() const {
  std::vector<std::string> names;
  // Gives a name's index, adding the name on first use. The match is exact, unlike SameName, so
  // two spellings that differ in letter case get separate entries and each is written back as it
  // was.
  auto index_of = [&names](const std::string& name) {
    auto it = std::find(names.begin(), names.end(), name);
    if (it != names.end()) return static_cast<uint16_t>(it - names.begin());
    names.push_back(name);
    return static_cast<uint16_t>(names.size() - 1);
  };
  std::string groups_bytes;
  for (const PropertyGroup& g : groups) {
    if (g.properties.empty()) continue;
    std::string body;
    PutU32(&body, static_cast<uint32_t>(kGroupHeader + g.name.size()));
    PutU16(&body, static_cast<uint16_t>(g.name.size()));
    body.append(g.name);
    for (const Property& p : g.properties) {
      PutU16(&body, static_cast<uint16_t>(kPropertyHeader + p.value.size()));
      body.push_back(static_cast<char>(p.flags));
      body.push_back(static_cast<char>(static_cast<uint8_t>(p.type)));
      PutU16(&body, index_of(p.name));
      PutU16(&body, static_cast<uint16_t>(p.value.size()));
      body.append(p.value);
    }
    AppendChunk(static_cast<uint16_t>(g.target), body, &groups_bytes);
  }
  std::string out(kMagic);
  // With no properties left the result is the four magic bytes alone, without a names chunk; Parse
  // reads that back as no groups.
  if (groups_bytes.empty()) return out;
  std::string names_body;
  for (const std::string& n : names) {
    PutU16(&names_body, static_cast<uint16_t>(n.size()));
    names_body.append(n);
  }
  // The names chunk can be built only now, since the loop above collected the names, yet it must
  // precede the groups because Parse refuses properties without a list.
  AppendChunk(kNamesChunk, names_body, &out);
  out.append(groups_bytes);
  return out;
}

const PropertyGroup* PropertyBlob::Find(PropertyTarget target, std::string_view name) const {
  for (const PropertyGroup& g : groups)
    if (g.target == target && SameName(g.name, name)) return &g;
  return nullptr;
}

const Property* PropertyBlob::Find(PropertyTarget target, std::string_view group,
                                   std::string_view property) const {
  const PropertyGroup* g = Find(target, group);
  return g == nullptr ? nullptr : g->Find(property);
}

// The pointer is into `groups`: a later call that adds a group may reallocate the vector and leave
// it dangling.
PropertyGroup* PropertyBlob::FindOrAdd(PropertyTarget target, std::string_view name) {
  for (PropertyGroup& g : groups)
    if (g.target == target && SameName(g.name, name)) return &g;
  groups.push_back(PropertyGroup{target, std::string(name), {}});
  return &groups.back();
}

// The value is built by count, so false is stored as one zero byte and not as an empty string.
Property BoolProperty(std::string name, bool value) {
  return Property{std::move(name), ColumnType::kBoolean, kPropertyFlagDdl,
                  std::string(1, value ? '\x01' : '\x00')};
}

Property TextProperty(std::string name, std::string bytes, ColumnType type) {
  return Property{std::move(name), type, kPropertyFlagDdl, std::move(bytes)};
}

}  // namespace jet
