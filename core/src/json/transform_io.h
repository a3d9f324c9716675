// Reading and writing one transform: the "type" tag, the two levels, the
// lists of transforms, and the dispatch to each variant's field table.
//
// Text level: straight from the JSON text; tag errors and syntax errors carry
// positions, errors of the field readers do not (the list reader of the
// pipeline document positions them). Buffered level: from a buffered value
// (children of compositions); no positions, and the type may also be given as
// its index 0..29.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "json/error.h"
#include "json/node.h"
#include "json/reader.h"
#include "transforms/tree.h"

namespace kelvo::json {

// One transform at the reader, in object or array form; the reader is left
// just after it.
Res<Transform> deserialize_transform(Reader& r);
// One transform from a buffered value.
Res<Transform> deserialize_transform(Node&& n);

// The document's `transforms` list (text level) and a composition's
// `transforms` (buffered level).
Res<std::vector<Transform>> read_transform_list(Reader& r);
Res<std::vector<Transform>> read_transform_list(Node&& n);

// A lone transform from a whole text: only white space may follow it.
Res<Transform> read_lone_transform(std::string_view text);

// The type of a transform: a name (both levels) or an index (buffered only).
Res<size_t> parse_type_tag(Reader& r);
Res<size_t> parse_type_tag(Node&& n);

// The writer: {"type":"Name",<fields in declaration order>,"p":...}, compact.
void serialize(const Transform& t, std::string& out);
std::string serialize(const Transform& t);

}  // namespace kelvo::json
