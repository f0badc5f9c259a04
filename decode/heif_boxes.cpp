/*
 * Reads the ISO base media boxes of a file without decoding any picture. The top level must open
 * with an ftyp naming a HEIF brand, and the first meta box is then read into an item_table of item
 * types, references, properties and associations. field_reader and box_walk do every bounds check:
 * a read past its end fails the reader, and a box reaching past the end of the whole bytes sets
 * the cut_off flag shared through every walk. From the table, read_heif_layout takes the primary
 * item's compression and ispe extent, the largest ispe of all properties, and whether an alpha
 * image refers to the primary.
 */
#include "heif_boxes.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace vesmar {

namespace {

using fourcc = std::uint32_t;

// Packs four characters big-endian, so four("ftyp") equals the type read by u32. s must hold at
// least four characters.
constexpr fourcc four(std::string_view s) {
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[0])) << 24 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[1])) << 16 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[2])) << 8 | static_cast<std::uint8_t>(s[3]);
}

// Big-endian fields between a position and an end: a read past the end fails this read and every
// later one, and yields zero.
class field_reader {
public:
    field_reader(bytes_view bytes, std::uint64_t at, std::uint64_t end) : bytes_(bytes), at_(at), end_(end) {}

    bool ok() const { return ok_; }
    std::uint64_t at() const { return at_; }
    std::uint64_t end() const { return end_; }

    // Reads length bytes as one big-endian number. A length of 0 reads nothing and yields 0, which
    // is how an absent iloc offset or index field reads. Testing at_ > end_ first keeps end_ - at_
    // from wrapping.
    std::uint64_t number(unsigned length) {
        if (!ok_ || at_ > end_ || length > end_ - at_) {
            ok_ = false;
            return 0;
        }
        std::uint64_t value = 0;
        for (unsigned i = 0; i < length; ++i) {
            value = value << 8 | bytes_[at_ + i];
        }
        at_ += length;
        return value;
    }
    std::uint32_t u8() { return static_cast<std::uint32_t>(number(1)); }
    std::uint32_t u16() { return static_cast<std::uint32_t>(number(2)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(number(4)); }
    // An item's number, 16 bits wide in a box of version 0 and 32 bits in later ones.
    std::uint32_t item_id(std::uint32_t version) { return version == 0 ? u16() : u32(); }
    // Makes the same checks as number, so skipping past the end fails every later read as well.
    void skip(std::uint64_t length) {
        if (!ok_ || at_ > end_ || length > end_ - at_) {
            ok_ = false;
            return;
        }
        at_ += length;
    }

private:
    bytes_view bytes_;
    std::uint64_t at_;
    std::uint64_t end_;
    bool ok_ = true;
};

struct box {
    fourcc type = 0;
    std::uint64_t body = 0;  // where its contents start
    // One past its last byte.
    std::uint64_t end = 0;
};

// The boxes one after another from `at` up to `end`, their parent's end or the bytes'. A box whose
// header or size says it runs past that end stops the walk: past the bytes it is cut off.
class box_walk {
public:
    box_walk(bytes_view bytes, std::uint64_t at, std::uint64_t end, bool& cut_off)
        : bytes_(bytes), at_(at), end_(end), cut_off_(cut_off) {}

    std::optional<box> next() {
        if (failed_ || at_ >= end_) {
            return std::nullopt;
        }
        field_reader header(bytes_, at_, end_);
        const std::uint64_t size32 = header.u32();
        box b;
        b.type = header.u32();
        // A 32-bit size of 1 means a 64-bit size follows the type, and 0 means the box runs to the
        // walk's end.
        const std::uint64_t size = size32 == 1 ? header.number(8) : size32 == 0 ? end_ - at_ : size32;
        b.body = header.at();
        // The size must cover at least the header just read and fit before end_: a size of 4 is
        // below the 8 header bytes and fails.
        if (!header.ok() || size < b.body - at_ || size > end_ - at_) {
            // When the header itself could not be read, end_ + 1 stands for a reach past the end,
            // so a header cut short at the end of the bytes also counts as cut off.
            fail(header.ok() ? at_ + size : end_ + 1);
            return std::nullopt;
        }
        b.end = at_ + size;
        at_ = b.end;
        return b;
    }
    // Whether the boxes reached their end exactly.
    bool whole() const { return !failed_ && at_ == end_; }

private:
    void fail(std::uint64_t reach) {
        failed_ = true;
        // Only a walk bounded by the bytes' own end can find them cut off; a child that overruns
        // its parent inside the bytes just fails.
        if (end_ == bytes_.size() && reach > end_) {
            cut_off_ = true;
        }
    }

    bytes_view bytes_;
    std::uint64_t at_;
    std::uint64_t end_;
    bool& cut_off_;
    bool failed_ = false;
};

bool names_heif_brand(bytes_view bytes, const box& ftyp) {
    // The major brand, the minor version, then the compatible brands.
    constexpr fourcc brands[] = {four("mif1"), four("msf1"), four("avif"), four("avis"), four("heic"),
                                 four("heix"), four("heim"), four("heis"), four("hevc"), four("hevx")};
    field_reader r(bytes, ftyp.body, ftyp.end);
    // Steps four bytes at a time, with at being the offset of the word being read. A tail shorter
    // than four bytes is not read.
    for (std::uint64_t at = ftyp.body; r.ok() && at + 4 <= ftyp.end; at = r.at()) {
        const fourcc brand = r.u32();
        // The word at body + 4 is the minor version and is passed over, so a brand matches either
        // as the major brand or among the compatible ones.
        if (at != ftyp.body + 4 && std::find(std::begin(brands), std::end(brands), brand) != std::end(brands)) {
            return true;
        }
    }
    return false;
}

struct item_reference {
    fourcc type = 0;
    std::uint32_t from = 0;
    std::vector<std::uint32_t> to;
};

// What the meta box says of its items: their types, the references between them and the
// properties each is associated with.
struct item_table {
    std::optional<std::uint32_t> primary;
    std::vector<std::pair<std::uint32_t, fourcc>> types;
    std::vector<item_reference> references;
    std::vector<box> properties;  // in order: an association names one by its place, from 1
    std::vector<std::pair<std::uint32_t, std::uint32_t>> associations;  // item, property place

    std::optional<fourcc> type_of(std::uint32_t item) const {
        for (const auto& [id, type] : types) {
            if (id == item) {
                return type;
            }
        }
        return std::nullopt;
    }
    // The first of the item's properties of the type.
    std::optional<box> property_of(std::uint32_t item, fourcc type) const {
        for (const auto& [id, place] : associations) {
            // Places outside 1 to properties.size(), 0 included, are passed over; the first
            // matching association in file order wins.
            if (id == item && place >= 1 && place <= properties.size() && properties[place - 1].type == type) {
                return properties[place - 1];
            }
        }
        return std::nullopt;
    }
};

// A full box's version, its flags in flags.
std::uint32_t full_box_version(field_reader& r, std::uint32_t* flags = nullptr) {
    // The version is the top byte and the flags are the low 24 bits; in a short box the reader
    // fails and both read as 0.
    const std::uint32_t version_and_flags = r.u32();
    if (flags != nullptr) {
        *flags = version_and_flags & 0xFFFFFF;
    }
    return version_and_flags >> 24;
}

bool read_item_infos(bytes_view bytes, const box& iinf, item_table& table, bool& cut_off) {
    field_reader r(bytes, iinf.body, iinf.end);
    const std::uint32_t version = full_box_version(r);
    r.skip(version == 0 ? 2 : 4);  // the count: the boxes themselves say how many there are
    if (!r.ok()) {
        return false;
    }
    box_walk infes(bytes, r.at(), iinf.end, cut_off);
    while (const std::optional<box> infe = infes.next()) {
        field_reader e(bytes, infe->body, infe->end);
        const std::uint32_t infe_version = full_box_version(e);
        if (infe->type != four("infe") || infe_version < 2) {
            continue;  // earlier versions name no item type: no picture's items
        }
        // Version 2 stores a 16-bit item number and version 3 on a 32-bit one; item_id is given 0
        // for the narrow form.
        const std::uint32_t id = e.item_id(infe_version == 2 ? 0 : 1);
        e.skip(2);  // its protection
        const fourcc type = e.u32();
        // A single short infe fails the whole table.
        if (!e.ok()) {
            return false;
        }
        table.types.emplace_back(id, type);
    }
    // True only when the infe boxes end exactly at the iinf's end.
    return infes.whole();
}

// Every extent an item's data has in the file itself lies within the bytes; extents in the meta
// box's own item data are held by it.
bool item_data_held(bytes_view bytes, const box& iloc, bool& cut_off) {
    field_reader r(bytes, iloc.body, iloc.end);
    const std::uint32_t version = full_box_version(r);
    const std::uint32_t sizes = r.u16();
    // The 16-bit field holds four nibbles: offset, length and base offset sizes, then the index
    // size, which counts only from version 1. Each size must be 0, 4 or 8 bytes.
    const unsigned offset_size = sizes >> 12, length_size = sizes >> 8 & 0xF, base_offset_size = sizes >> 4 & 0xF;
    const unsigned index_size = version == 0 ? 0 : sizes & 0xF;
    for (const unsigned size : {offset_size, length_size, base_offset_size, index_size}) {
        if (size != 0 && size != 4 && size != 8) {
            return false;
        }
    }
    // The item count is 16 bits wide before version 2 and 32 bits from then on.
    const std::uint32_t items = version < 2 ? r.u16() : r.u32();
    for (std::uint32_t i = 0; i < items && r.ok(); ++i) {
        r.item_id(version < 2 ? 0 : 1);
        // The construction method is the low four bits, present from version 1. Only method 0, an
        // offset into the file, is checked against the bytes below.
        const std::uint32_t construction = version == 0 ? 0 : r.u16() & 0xF;
        r.skip(2);  // the data reference: this file
        const std::uint64_t base = r.number(base_offset_size);
        const std::uint32_t extents = r.u16();
        for (std::uint32_t k = 0; k < extents && r.ok(); ++k) {
            r.skip(index_size);
            const std::uint64_t offset = r.number(offset_size);
            const std::uint64_t length = r.number(length_size);
            // Subtracting rather than adding keeps the sums from overflowing: with 100 bytes, base
            // 60, offset 30 and length 20, the last test sees 20 > 10 and the extent is cut off.
            if (construction == 0 && r.ok() &&
                (base > bytes.size() || offset > bytes.size() - base || length > bytes.size() - base - offset)) {
                cut_off = true;
                return false;
            }
        }
    }
    // A table that stops short fails even when every extent read so far fits.
    return r.ok();
}

bool read_item_references(bytes_view bytes, const box& iref, item_table& table, bool& cut_off) {
    field_reader r(bytes, iref.body, iref.end);
    const std::uint32_t version = full_box_version(r);
    // Each child of iref is one reference whose box type is the reference type, such as dimg or
    // auxl.
    box_walk references(bytes, r.at(), iref.end, cut_off);
    while (const std::optional<box> reference = references.next()) {
        field_reader f(bytes, reference->body, reference->end);
        // The iref version sets the width of both the from item and every to item.
        item_reference ref{reference->type, f.item_id(version), {}};
        const std::uint32_t count = f.u16();
        for (std::uint32_t i = 0; i < count && f.ok(); ++i) {
            ref.to.push_back(f.item_id(version));
        }
        if (!f.ok()) {
            return false;
        }
        table.references.push_back(std::move(ref));
    }
    return r.ok() && references.whole();
}

bool read_associations(bytes_view bytes, const box& ipma, item_table& table) {
    field_reader r(bytes, ipma.body, ipma.end);
    std::uint32_t flags = 0;
    const std::uint32_t version = full_box_version(r, &flags);
    const std::uint32_t entries = r.u32();
    for (std::uint32_t i = 0; i < entries && r.ok(); ++i) {
        const std::uint32_t item = r.item_id(version);
        // A single byte counts this item's associations.
        const std::uint32_t count = r.u8();
        for (std::uint32_t k = 0; k < count && r.ok(); ++k) {
            // The top bit says whether the property is essential; the rest is its place.
            const std::uint32_t place = (flags & 1) != 0 ? r.u16() & 0x7FFF : r.u8() & 0x7F;
            // Place 0 is kept here and left out later by property_of.
            table.associations.emplace_back(item, place);
        }
    }
    return r.ok();
}

bool read_item_properties(bytes_view bytes, const box& iprp, item_table& table, bool& cut_off) {
    box_walk children(bytes, iprp.body, iprp.end, cut_off);
    while (const std::optional<box> child = children.next()) {
        // The children of ipco are the properties themselves, in the order places count them. Any
        // child of iprp other than ipco or ipma is passed over.
        if (child->type == four("ipco")) {
            box_walk properties(bytes, child->body, child->end, cut_off);
            while (const std::optional<box> property = properties.next()) {
                table.properties.push_back(*property);
            }
            if (!properties.whole()) {
                return false;
            }
        } else if (child->type == four("ipma") && !read_associations(bytes, *child, table)) {
            return false;
        }
    }
    return children.whole();
}

std::optional<item_table> read_items(bytes_view bytes, const box& meta, bool& cut_off) {
    field_reader r(bytes, meta.body, meta.end);
    // meta is a full box, so its version and flags come before its children.
    full_box_version(r);
    if (!r.ok()) {
        return std::nullopt;
    }
    item_table table;
    box_walk children(bytes, r.at(), meta.end, cut_off);
    while (const std::optional<box> child = children.next()) {
        bool read = true;
        if (child->type == four("pitm")) {
            field_reader p(bytes, child->body, child->end);
            // A later pitm overwrites an earlier one.
            table.primary = p.item_id(full_box_version(p));
            read = p.ok();
        } else if (child->type == four("iinf")) {
            read = read_item_infos(bytes, *child, table, cut_off);
        } else if (child->type == four("iref")) {
            read = read_item_references(bytes, *child, table, cut_off);
        } else if (child->type == four("iprp")) {
            read = read_item_properties(bytes, *child, table, cut_off);
        } else if (child->type == four("iloc")) {
            // iloc adds nothing to the table: it only fails the reading, and sets cut_off, when an
            // item's extent lies past the bytes.
            read = item_data_held(bytes, *child, cut_off);
        }
        if (!read) {
            return std::nullopt;
        }
    }
    if (!children.whole()) {
        return std::nullopt;
    }
    return table;
}

// Only AV1 and HEVC coded items count; any other item type gives nothing.
std::optional<heif_compression> compression_of_type(fourcc type) {
    if (type == four("av01")) {
        return heif_compression::av1;
    }
    if (type == four("hvc1")) {
        return heif_compression::hevc;
    }
    return std::nullopt;
}

// The compression of the primary item, or of the first image a grid, overlay or identity made of
// others is made of.
std::optional<heif_compression> primary_compression(const item_table& table, std::uint32_t primary) {
    const std::optional<fourcc> type = table.type_of(primary);
    if (!type) {
        return std::nullopt;
    }
    if (const auto coded = compression_of_type(*type)) {
        return coded;
    }
    // Only the first dimg reference from the primary decides, and only by its first target: for a
    // grid of HEVC tiles that target is an hvc1.
    for (const item_reference& ref : table.references) {
        if (ref.type == four("dimg") && ref.from == primary && !ref.to.empty()) {
            const std::optional<fourcc> part = table.type_of(ref.to.front());
            return part ? compression_of_type(*part) : std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> extent_of(bytes_view bytes, const box& ispe) {
    field_reader r(bytes, ispe.body, ispe.end);
    // ispe is a full box, and its width and height follow as 32 bits each.
    full_box_version(r);
    const std::uint64_t width = r.u32();
    const std::uint64_t height = r.u32();
    return r.ok() ? std::optional(std::pair(width, height)) : std::nullopt;
}

bool is_alpha_image(bytes_view bytes, const item_table& table, std::uint32_t item) {
    const std::optional<box> auxc = table.property_of(item, four("auxC"));
    if (!auxc) {
        return false;
    }
    // The auxiliary type is a URN ending in a zero byte.
    const std::uint64_t urn = auxc->body + 4;
    if (urn > auxc->end) {
        return false;
    }
    // The text runs to the box's end, so without a zero byte the whole rest of the box is the
    // name.
    const std::string_view text(reinterpret_cast<const char*>(bytes.data() + urn), auxc->end - urn);
    const std::string_view name = text.substr(0, text.find('\0'));
    return name == "urn:mpeg:mpegB:cicp:systems:auxiliary:alpha" || name == "urn:mpeg:hevc:2015:auxid:1";
}

bool has_alpha_image(bytes_view bytes, const item_table& table, std::uint32_t primary) {
    // An auxl reference goes from the auxiliary image to the images it serves, so the primary is
    // looked for among the targets and the source is the one tested.
    for (const item_reference& ref : table.references) {
        if (ref.type == four("auxl") && std::find(ref.to.begin(), ref.to.end(), primary) != ref.to.end() &&
            is_alpha_image(bytes, table, ref.from)) {
            return true;
        }
    }
    return false;
}

std::uint64_t largest_pixels(bytes_view bytes, const item_table& table) {
    std::uint64_t largest = 0;
    for (const box& property : table.properties) {
        if (property.type == four("ispe")) {
            if (const auto extent = extent_of(bytes, property)) {
                // Width and height are each at most 2^32 - 1, so their product fits in 64 bits.
                largest = std::max(largest, extent->first * extent->second);
            }
        }
    }
    return largest;
}

}  // namespace

heif_reading read_heif_layout(bytes_view bytes) {
    heif_reading reading;
    // reading.cut_off is shared by every walk below, so a box overrunning the bytes at any depth
    // sets it.
    box_walk top(bytes, 0, bytes.size(), reading.cut_off);
    const std::optional<box> ftyp = top.next();
    if (!ftyp || ftyp->type != four("ftyp") || !names_heif_brand(bytes, *ftyp)) {
        return reading;
    }
    reading.heif_brand = true;
    std::optional<box> meta;
    // The rest of the top level is still walked, so that an overrun after meta is found; only the
    // first meta is kept.
    while (const std::optional<box> b = top.next()) {
        if (b->type == four("meta") && !meta) {
            meta = b;
        }
    }
    // A top level that does not end exactly at the bytes' end gives no layout, even when a meta
    // box was found.
    if (!top.whole() || !meta) {
        return reading;
    }
    const std::optional<item_table> table = read_items(bytes, *meta, reading.cut_off);
    if (!table || !table->primary) {
        return reading;
    }
    const std::uint32_t primary = *table->primary;
    const std::optional<heif_compression> compression = primary_compression(*table, primary);
    const std::optional<box> ispe = table->property_of(primary, four("ispe"));
    const auto extent = ispe ? extent_of(bytes, *ispe) : std::nullopt;
    // A primary with no known compression or no ispe still leaves heif_brand set, but the reading
    // has no layout.
    if (!compression || !extent) {
        return reading;
    }
    // largest_pixels covers every ispe property, not just the primary's, so a large tile or other
    // image counts too.
    reading.layout = heif_layout{*compression, extent->first, extent->second, largest_pixels(bytes, *table),
                                 has_alpha_image(bytes, *table, primary)};
    return reading;
}

}  // namespace vesmar
