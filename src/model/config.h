#pragma once
// The records of the per-user configuration file.
#include <cstdint>
#include <string>

#include "util/json_member.h"

namespace kestrix::model {

// The user token as the account service issues it.
struct OAuthToken {
  std::string AccessToken;     // "access_token"
  std::int32_t ExpiresIn = 0;  // "expires_in"
  std::string RefreshToken;    // "refresh_token"
  std::string TokenType;       // "token_type"
  std::string UserId;          // "user_id"
  bool operator==(const OAuthToken&) const = default;
};

// The members of a user token, in the record's field order.
inline constexpr util::RecordField<OAuthToken> kTokenFields[] = {
    {"access_token", &OAuthToken::AccessToken},
    {"expires_in", &OAuthToken::ExpiresIn},
    {"refresh_token", &OAuthToken::RefreshToken},
    {"token_type", &OAuthToken::TokenType},
    {"user_id", &OAuthToken::UserId},
};

// An organization (tenant) of the service, stored as received.
struct Organization {
  std::string Error;               // "error"
  std::string Message;             // "message"
  std::string Id;                  // "id"
  std::string CreatorId;           // "creatorId"
  std::string Name;                // "name"
  std::string Logo;                // "logo"
  std::string Location;            // "location"
  std::string Category;            // "category"
  std::string Description;         // "description"
  std::string Website;             // "website"
  std::string Background;          // "background"
  std::string ContactPhone;        // "contactPhone"
  std::string DesiredMemberCount;  // "desiredMemberCount"
  std::string IsDeleted;           // "isDeleted"
  std::string Py;                  // "py"
  std::string Pinyin;              // "pinyin"
  bool IsPublic = false;           // "isPublic"
  std::string DefaultRoleId;       // "defaultRoleId"
  std::string DefaultOrgRoleId;    // "defaultOrgRoleId"
  std::string OkrProgressMode;     // "okrProgressMode"
  std::string DefaultTeamId;       // "defaultTeamId"
  std::string OpenId;              // "openId"
  std::string Source;              // "source"
  bool operator==(const Organization&) const = default;
};

// The members of an organization, in the record's field order.
inline constexpr util::RecordField<Organization> kOrganizationFields[] = {
    {"error", &Organization::Error},
    {"message", &Organization::Message},
    {"id", &Organization::Id},
    {"creatorId", &Organization::CreatorId},
    {"name", &Organization::Name},
    {"logo", &Organization::Logo},
    {"location", &Organization::Location},
    {"category", &Organization::Category},
    {"description", &Organization::Description},
    {"website", &Organization::Website},
    {"background", &Organization::Background},
    {"contactPhone", &Organization::ContactPhone},
    {"desiredMemberCount", &Organization::DesiredMemberCount},
    {"isDeleted", &Organization::IsDeleted},
    {"py", &Organization::Py},
    {"pinyin", &Organization::Pinyin},
    {"isPublic", &Organization::IsPublic},
    {"defaultRoleId", &Organization::DefaultRoleId},
    {"defaultOrgRoleId", &Organization::DefaultOrgRoleId},
    {"okrProgressMode", &Organization::OkrProgressMode},
    {"defaultTeamId", &Organization::DefaultTeamId},
    {"openId", &Organization::OpenId},
    {"source", &Organization::Source},
};

// The whole content of the configuration file.
struct KestrixConfig {
  OAuthToken UserToken;              // "userToken"
  model::Organization Organization;  // "organization"
  bool operator==(const KestrixConfig&) const = default;
};

}  // namespace kestrix::model
