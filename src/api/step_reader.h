#pragma once
// Steps read straight from the JSON reader's events, without a document being
// built: a list of ten thousand steps then costs little more than its text.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api/step_fields.h"
#include "model/step.h"

namespace kestrix::api {

// The steps of a payload, with DecodeSteps' rules when `stepDepth` is 2 (a
// list) and DecodeStep's when it is 1 (one step), `wanted` fields only. The
// envelope's reader hands it the events of its "object" member, so an answer
// is read once.
class StepReader : public nlohmann::json_sax<nlohmann::json> {
  using Field = util::RecordField<model::Step>;

 public:
  StepReader(int stepDepth, const StepFields& wanted) : stepDepth_(stepDepth), wanted_(wanted) {}

  std::vector<model::Step> steps;
  bool failed = false;  // the payload is not JSON, or not of the kind that gives steps

  // The steps read; none when the payload failed.
  std::vector<model::Step> Take() && { return failed ? std::vector<model::Step>{} : std::move(steps); }

  bool null() override;
  bool boolean(bool) override;
  bool number_integer(number_integer_t value) override;
  bool number_unsigned(number_unsigned_t value) override;
  bool number_float(number_float_t, const string_t&) override;
  bool string(string_t& value) override;
  bool binary(binary_t&) override;
  bool start_object(std::size_t) override;
  bool key(string_t& name) override;
  bool end_object() override;
  bool start_array(std::size_t) override;
  bool end_array() override;
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override;

 private:
  bool open();
  bool close();
  bool scalar();
  const Field* stepField() const;
  bool integer(std::int64_t value);

  const int stepDepth_;
  const StepFields wanted_;
  int depth_ = 0;
  const Field* field_ = nullptr;
};

}  // namespace kestrix::api
