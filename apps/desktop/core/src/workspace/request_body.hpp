/*
 * Defines the request body as a variant of six shapes and the multipart field as a variant of text
 * or file, each with a codec description. Each alternative struct is described with
 * variant_record, and the alternatives are joined by tagged descriptions keyed on "kind" whose
 * name lists give each alternative its tag. Equality is defaulted throughout, so two bodies
 * compare equal only when they hold the same alternative with equal members.
 */
#pragma once
// The body of a request, tagged by "kind", and the fields of a multipart body.
#include <string>
#include <variant>
#include <vector>

#include "codec/codec.hpp"
#include "workspace/key_value.hpp"

namespace orvanel::workspace {

// One part of a multipart body: a named text, or a named file.
struct MultipartField {
  // A text part needs both key and value when read.
  struct Text {
    std::string key;
    std::string value;
    bool operator==(const Text&) const = default;
  };
  // Both key and path are required; contentType is optional and is also read under the key
  // content_type.
  struct File {
    std::string key;
    std::string path;
    std::string content_type;
    bool operator==(const File&) const = default;
  };
  std::variant<Text, File> value;
  bool operator==(const MultipartField&) const = default;
};

struct RequestBody {
  // Carries no members; only the "none" tag identifies it.
  struct None {
    bool operator==(const None&) const = default;
  };
  struct Raw {
    std::string content;
    std::string content_type;
    bool operator==(const Raw&) const = default;
  };
  struct FormUrlencoded {
    std::vector<KeyValue> fields;
    bool operator==(const FormUrlencoded&) const = default;
  };
  struct Multipart {
    std::vector<MultipartField> fields;
    bool operator==(const Multipart&) const = default;
  };
  struct File {
    std::string path;
    std::string content_type;
    bool operator==(const File&) const = default;
  };
  // Neither query nor variables is required, so a graphql body may be read with either left empty.
  struct GraphQl {
    std::string query;
    std::string variables;  // JSON text
    bool operator==(const GraphQl&) const = default;
  };
  // The alternatives appear in the same order as the tag names in the RequestBody description
  // below; a default-constructed body holds None, the first alternative.
  std::variant<None, Raw, FormUrlencoded, Multipart, File, GraphQl> value;
  bool operator==(const RequestBody&) const = default;
};

inline const codec::Record& describe(codec::Tag<MultipartField::Text>) {
  using T = MultipartField::Text;
  static const codec::Record r = codec::variant_record<T>(
      "MultipartField::Text",
      codec::field<&T::key>("key").required(),
      codec::field<&T::value>("value").required());
  return r;
}

inline const codec::Record& describe(codec::Tag<MultipartField::File>) {
  using T = MultipartField::File;
  static const codec::Record r = codec::variant_record<T>(
      "MultipartField::File",
      codec::field<&T::key>("key").required(),
      codec::field<&T::path>("path").required(),
      codec::field<&T::content_type>("contentType").alias("content_type"));
  return r;
}

inline const codec::Tagged& describe(codec::Tag<MultipartField>) {
  // Tags "text" and "file" name the two alternatives in variant order.
  static const codec::Tagged t =
      codec::tagged<MultipartField, &MultipartField::value>("MultipartField", "kind", {{"text"}, {"file"}});
  return t;
}

inline const codec::Record& describe(codec::Tag<RequestBody::Raw>) {
  using T = RequestBody::Raw;
  // Only content is required; the content type is optional and also readable as content_type.
  static const codec::Record r = codec::variant_record<T>(
      "RequestBody::Raw",
      codec::field<&T::content>("content").required(),
      codec::field<&T::content_type>("contentType").alias("content_type"));
  return r;
}

inline const codec::Record& describe(codec::Tag<RequestBody::FormUrlencoded>) {
  using T = RequestBody::FormUrlencoded;
  // The fields list is required even when it would be empty.
  static const codec::Record r =
      codec::variant_record<T>("RequestBody::FormUrlencoded", codec::field<&T::fields>("fields").required());
  return r;
}

inline const codec::Record& describe(codec::Tag<RequestBody::Multipart>) {
  using T = RequestBody::Multipart;
  static const codec::Record r =
      codec::variant_record<T>("RequestBody::Multipart", codec::field<&T::fields>("fields").required());
  return r;
}

inline const codec::Record& describe(codec::Tag<RequestBody::File>) {
  using T = RequestBody::File;
  // "content_type" is not an alias here: it is an unknown key of a file body.
  static const codec::Record r = codec::variant_record<T>(
      "RequestBody::File",
      codec::field<&T::path>("path").required(),
      codec::field<&T::content_type>("contentType"));
  return r;
}

inline const codec::Record& describe(codec::Tag<RequestBody::GraphQl>) {
  using T = RequestBody::GraphQl;
  static const codec::Record r = codec::variant_record<T>(
      "RequestBody::GraphQl",
      codec::field<&T::query>("query"),
      codec::field<&T::variables>("variables"));
  return r;
}

inline const codec::Tagged& describe(codec::Tag<RequestBody>) {
  // The "graphql" entry carries an extra name, "graphQl", alongside its main tag.
  static const codec::Tagged t = codec::tagged<RequestBody, &RequestBody::value>(
      "RequestBody", "kind",
      {{"none"}, {"raw"}, {"formUrlencoded"}, {"multipart"}, {"file"}, {"graphql", {"graphQl"}}});
  return t;
}

}  // namespace orvanel::workspace
