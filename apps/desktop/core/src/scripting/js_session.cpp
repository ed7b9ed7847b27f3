#include "scripting/js_session.hpp"

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "base/utf8.hpp"
#include "scripting/scripting.hpp"

namespace orvanel::scripting::detail {
namespace {

using Clock = std::chrono::steady_clock;

// Longer deadlines than this are taken as this (about 30 days): the clock's
// arithmetic must not overflow.
constexpr std::uint64_t kLongestTimeoutMs = 30ull * 24 * 3600 * 1000;

// A C string of QuickJS, released with the object.
class CString {
 public:
  CString(JSContext* ctx, JSValueConst value) : ctx_(ctx) { ptr_ = JS_ToCStringLen(ctx, &len_, value); }
  ~CString() {
    if (ptr_) JS_FreeCString(ctx_, ptr_);
  }
  CString(const CString&) = delete;
  CString& operator=(const CString&) = delete;
  bool ok() const { return ptr_ != nullptr; }
  std::string text() const { return base::lossy_utf8(std::string_view(ptr_, len_)); }

 private:
  JSContext* ctx_;
  const char* ptr_ = nullptr;
  size_t len_ = 0;
};

// Drops a pending exception (a failed property read while an error is turned into text).
void drop_exception(JSContext* ctx) { JS_FreeValue(ctx, JS_GetException(ctx)); }

// A string property of an object, or none (absent, not a string, or its read failed).
std::optional<std::string> string_property(JSContext* ctx, JSValueConst obj, const char* name) {
  JSValue v = JS_GetPropertyStr(ctx, obj, name);
  if (JS_IsException(v)) {
    drop_exception(ctx);
    return std::nullopt;
  }
  std::optional<std::string> out;
  if (JS_IsString(v)) {
    CString s(ctx, v);
    if (s.ok()) out = s.text();
    else drop_exception(ctx);
  }
  JS_FreeValue(ctx, v);
  return out;
}

// A rendering of a thrown value that is not an Error: strings quoted, other
// primitives as their text, objects as JSON where that works, else their type.
std::string debug_rendering(JSContext* ctx, JSValueConst value) {
  const int tag = JS_VALUE_GET_TAG(value);
  if (tag == JS_TAG_STRING) {
    CString s(ctx, value);
    if (!s.ok()) {
      drop_exception(ctx);
      return "string";
    }
    return nlohmann::json(s.text()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  if (tag == JS_TAG_SYMBOL) return "symbol";
  if (tag == JS_TAG_OBJECT) {
    JSValue json = JS_JSONStringify(ctx, value, JS_UNDEFINED, JS_UNDEFINED);
    std::string out = type_name(ctx, value);
    if (JS_IsException(json)) {
      drop_exception(ctx);
    } else if (JS_IsString(json)) {
      CString s(ctx, json);
      if (s.ok()) out = s.text();
      else drop_exception(ctx);
    }
    JS_FreeValue(ctx, json);
    return out;
  }
  CString s(ctx, value);
  if (!s.ok()) {
    drop_exception(ctx);
    return type_name(ctx, value);
  }
  return s.text();
}

// The engine's allocator, counting as the engine's own does, and remembering
// that it refused an allocation: when memory is so short that the engine cannot
// even build its "out of memory" error, the run still reports that error.
constexpr std::size_t kMallocOverhead = 8;

JsSession::Memory& memory(JSMallocState* s) { return *static_cast<JsSession::Memory*>(s->opaque); }

void* counted_malloc(JSMallocState* s, size_t size) {
  JsSession::Memory& m = memory(s);
  if (s->malloc_size + size > s->malloc_limit) {
    m.refused = true;
    return nullptr;
  }
  void* p = m.heap.allocate(size);
  if (!p) {
    m.refused = true;
    return nullptr;
  }
  s->malloc_count++;
  s->malloc_size += RunHeap::usable_size(p) + kMallocOverhead;
  return p;
}

void counted_free(JSMallocState* s, void* p) {
  if (!p) return;
  s->malloc_count--;
  s->malloc_size -= RunHeap::usable_size(p) + kMallocOverhead;
  memory(s).heap.release(p);
}

void* counted_realloc(JSMallocState* s, void* p, size_t size) {
  if (!p) return size == 0 ? nullptr : counted_malloc(s, size);
  const size_t old_size = RunHeap::usable_size(p);
  if (size == 0) {
    counted_free(s, p);
    return nullptr;
  }
  JsSession::Memory& m = memory(s);
  if (s->malloc_size + size - old_size > s->malloc_limit) {
    m.refused = true;
    return nullptr;
  }
  void* q = m.heap.resize(p, size);
  if (!q) {
    m.refused = true;
    return nullptr;
  }
  s->malloc_size += RunHeap::usable_size(q) - old_size;
  return q;
}

size_t usable_size(const void* p) { return p ? RunHeap::usable_size(p) : 0; }

const JSMallocFunctions kCountedMalloc = {&counted_malloc, &counted_free, &counted_realloc, &usable_size};

}  // namespace

std::expected<std::unique_ptr<JsSession>, std::string> JsSession::open(std::uint64_t timeout_ms,
                                                                       const std::atomic<bool>* stop) {
  std::unique_ptr<JsSession> s(new JsSession);
  s->stop_ = stop;
  // The runtime takes this thread's stack position as the top of its stack limit.
  s->rt_ = JS_NewRuntime2(&kCountedMalloc, &s->memory_);
  if (!s->rt_) return std::unexpected(std::string("failed to init JS runtime: out of memory"));
  JS_SetMemoryLimit(s->rt_, kMemoryLimitBytes);
  JS_SetMaxStackSize(s->rt_, kEngineStackLimitBytes);
  const std::uint64_t ms = std::clamp<std::uint64_t>(timeout_ms, 1, kLongestTimeoutMs);
  s->limit_ = std::chrono::milliseconds(ms);
  JS_SetInterruptHandler(s->rt_, &JsSession::interrupt, s.get());
  s->ctx_ = JS_NewContext(s->rt_);
  if (!s->ctx_) return std::unexpected(std::string("failed to init JS context: out of memory"));
  return s;
}

// The runtime and context live wholly in the run's heap and hold nothing
// outside it (no files, threads or other processes' state), so the heap is
// released whole with memory_ instead of freeing every object one by one.
JsSession::~JsSession() = default;

int JsSession::interrupt(JSRuntime*, void* opaque) {
  const auto* self = static_cast<const JsSession*>(opaque);
  if (self->stop_ && self->stop_->load(std::memory_order_relaxed)) return 1;
  return Clock::now() >= self->deadline_ ? 1 : 0;
}

void JsSession::add_function(const char* name, JSCFunction* fn, int length) {
  JSValue global = JS_GetGlobalObject(ctx_);
  JSValue f = JS_NewCFunction(ctx_, fn, name, length);
  if (JS_IsException(f)) {
    drop_exception(ctx_);
  } else if (JS_SetPropertyStr(ctx_, global, name, f) < 0) {
    drop_exception(ctx_);
  }
  JS_FreeValue(ctx_, global);
}

std::expected<void, std::string> JsSession::set_global_json(const char* name, const std::string& json) {
  // The engine reads up to the terminating NUL that std::string keeps.
  JSValue v = JS_ParseJSON(ctx_, json.c_str(), json.size(), "eval_script");
  if (JS_IsException(v)) return std::unexpected(take_exception_text());
  return set_global(name, v);
}

std::expected<void, std::string> JsSession::set_global(const char* name, JSValue value) {
  JSValue global = JS_GetGlobalObject(ctx_);
  const int rc = JS_SetPropertyStr(ctx_, global, name, value);  // takes value
  JS_FreeValue(ctx_, global);
  if (rc < 0) return std::unexpected(take_exception_text());
  return {};
}

std::expected<JSValue, std::string> JsSession::eval(std::string_view text) {
  const std::string source(text);  // the engine reads up to a terminating NUL
  JSValue v = JS_Eval(ctx_, source.c_str(), source.size(), "eval_script", JS_EVAL_TYPE_GLOBAL | JS_EVAL_FLAG_STRICT);
  if (JS_IsException(v)) return std::unexpected(take_exception_text());
  return v;
}

std::expected<void, std::string> JsSession::run(std::string_view text) {
  auto v = eval(text);
  if (!v) return std::unexpected(std::move(v.error()));
  JS_FreeValue(ctx_, *v);
  return {};
}

CompiledText::CompiledText(std::string_view text) : text_(text) {
  JSRuntime* rt = JS_NewRuntime();
  JSContext* ctx = rt ? JS_NewContext(rt) : nullptr;
  if (ctx) {
    const std::string source(text);
    JSValue fn = JS_Eval(ctx, source.c_str(), source.size(), "eval_script",
                         JS_EVAL_TYPE_GLOBAL | JS_EVAL_FLAG_STRICT | JS_EVAL_FLAG_COMPILE_ONLY);
    if (!JS_IsException(fn)) {
      size_t size = 0;
      std::uint8_t* bytes = JS_WriteObject(ctx, &size, fn, JS_WRITE_OBJ_BYTECODE);
      if (bytes) {
        bytecode_.assign(bytes, bytes + size);
        js_free(ctx, bytes);
      }
    }
    JS_FreeValue(ctx, fn);
    JS_FreeContext(ctx);
  }
  if (rt) JS_FreeRuntime(rt);
}

std::expected<void, std::string> JsSession::run(const CompiledText& compiled) {
  if (compiled.bytecode().empty()) return run(compiled.text());
  JSValue fn = JS_ReadObject(ctx_, compiled.bytecode().data(), compiled.bytecode().size(), JS_READ_OBJ_BYTECODE);
  if (JS_IsException(fn)) return std::unexpected(take_exception_text());
  JSValue v = JS_EvalFunction(ctx_, fn);  // takes fn
  if (JS_IsException(v)) return std::unexpected(take_exception_text());
  JS_FreeValue(ctx_, v);
  return {};
}

std::expected<std::string, std::string> JsSession::to_string(JSValue value) {
  CString s(ctx_, value);
  if (!s.ok()) return std::unexpected(take_exception_text());
  return s.text();
}

std::string JsSession::take_exception_text() {
  JSValue exc = JS_GetException(ctx_);
  std::string out;
  if (JS_IsNull(exc) && memory_.refused) {
    out = "Error: out of memory";
  } else if (JS_IsError(ctx_, exc)) {
    out = "Error:";
    if (auto message = string_property(ctx_, exc, "message")) out += " " + *message;
    if (auto stack = string_property(ctx_, exc, "stack")) out += "\n" + *stack;
  } else {
    out = "Exception generated by quickjs: " + debug_rendering(ctx_, exc) + "\n";
  }
  JS_FreeValue(ctx_, exc);
  return out;
}

const char* type_name(JSContext* ctx, JSValueConst value) {
  switch (JS_VALUE_GET_TAG(value)) {
    case JS_TAG_UNDEFINED: return "undefined";
    case JS_TAG_NULL: return "null";
    case JS_TAG_BOOL: return "bool";
    case JS_TAG_INT: return "int";
    case JS_TAG_FLOAT64: return "float";
    case JS_TAG_STRING: return "string";
    case JS_TAG_SYMBOL: return "symbol";
    case JS_TAG_BIG_INT: return "bigint";
    case JS_TAG_OBJECT:
      if (JS_IsArray(ctx, value) > 0) return "array";
      if (JS_IsFunction(ctx, value)) return "function";
      return "object";
    default: return "value";
  }
}

bool check_arity(JSContext* ctx, int argc, int expected) {
  if (argc >= expected) return true;
  JS_ThrowTypeError(ctx, "called with %d argument(s) where %d are expected", argc, expected);
  return false;
}

bool arg_string(JSContext* ctx, JSValueConst value, std::string& out) {
  if (!JS_IsString(value)) {
    JS_ThrowTypeError(ctx, "cannot convert %s to string", type_name(ctx, value));
    return false;
  }
  CString s(ctx, value);
  if (!s.ok()) return false;  // the engine's own exception (memory) is pending
  out = s.text();
  return true;
}

bool arg_bool(JSContext* ctx, JSValueConst value, bool& out) {
  if (!JS_IsBool(value)) {
    JS_ThrowTypeError(ctx, "cannot convert %s to bool", type_name(ctx, value));
    return false;
  }
  out = JS_ToBool(ctx, value) != 0;
  return true;
}

}  // namespace orvanel::scripting::detail
