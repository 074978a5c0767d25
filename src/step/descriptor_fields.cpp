/*
 * Ties each YAML key of the descriptor, its certificates and its items to the struct member it
 * fills and to the texts an editor shows. The schema builder walks the rows in order, so row order
 * is also the order of the schema's properties.
 */
#include "step/descriptor_fields.h"

namespace kestrix::step {

// The word Required in a description is only shown text; the schema's required list comes from
// kStepDescChecks. A new row needs the size raised here and in the header.
const std::array<DescriptorField<StepDesc>, 6> kStepDescFields = {{
    {"name", &StepDesc::Name, "Step name", "The step's name as pipelines show it. Required."},
    {"sign", &StepDesc::Sign, "Step sign",
     "The identifier by which the organization's catalogue addresses the step. Required."},
    {"description", &StepDesc::Description, "Description", "What the step does, for the catalogue."},
    {"image", &StepDesc::Image, "Container image",
     "The image that runs the step, built from the project's Dockerfile and pushed on publish. Required; "
     "it may not start with \"-\" nor hold white space or control characters."},
    {"certificates", &StepDesc::Certificates, "Certificates",
     "Credentials the step needs; their values are fetched from the service before a local run."},
    {"items", &StepDesc::Items, "Items", "The inputs a pipeline user fills in, in the order they are asked."},
}};

// The schema passes no checks for this level, so none of these keys is required and each takes a
// scalar or null.
const std::array<DescriptorField<Certificate>, 3> kCertificateFields = {{
    {"scope", &Certificate::Scope, "Scope", "Where the credential is kept, for example org."},
    {"type", &Certificate::Type, "Type", "The kind of credential, for example git."},
    {"certificate", &Certificate::Certificate, "Certificate", "The credential's name."},
}};

// Renaming label, name or type here alone would leave kItemChecks requiring the old key, which the
// schema then refuses as unknown.
const std::array<DescriptorField<Item>, 7> kItemFields = {{
    {"label", &Item::Label, "Label", "The prompt a pipeline user sees. Required."},
    {"name", &Item::Name, "Parameter name",
     "The parameter's name in params.env: ASCII letters, \"_\" and \"-\" only, and none of the names "
     "the pipeline reserves. Required."},
    {"type", &Item::Type, "Item type", "One of the 22 item types. Required."},
    {"value", &Item::Value, "Default value", "The value offered before the user changes it."},
    {"rules", &Item::Rules, "Rules", "Checks of the input, each a map of rule names to true or false."},
    {"add_button", &Item::Add_Button, "Add button",
     "The button that adds a group; at least one entry for an addable_group."},
    {"template", &Item::Template, "Group template",
     "The fields of one added group; at least one entry for an addable_group."},
}};

}  // namespace kestrix::step
