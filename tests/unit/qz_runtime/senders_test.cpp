// The senders stage: people, role and automated addresses; automated messages;
// organisations by registrable domain; what a signature says.
#include <gtest/gtest.h>

#include "message.hpp"
#include "senders.hpp"

namespace qz {
namespace {

// The part before the @ and the display name both count: hq@ says little, but "Acme Support Desk"
// makes it a role. A missing display name does not prevent a person. A hyphen alone does not mark
// a list either, as mary-kate.jones is a person while tmda-users is a role.
TEST(Senders, AddressesArePeopleRolesOrAutomated) {
  struct Case {
    std::string email, name;
    SenderClass want;
  };
  const std::vector<Case> cases = {
      {"gnovak@brightlinebuild.com", "Gary Novak", SenderClass::person},
      {"renee.castillo@gmail.com", "", SenderClass::person},
      {"noreply@notify.harborline.com", "Harborline Freight", SenderClass::automated},
      {"no-reply@ledgerly.com", "Ledgerly", SenderClass::automated},
      {"billing-noreply@vendor.test", "", SenderClass::automated},
      {"notifications@brightline.com", "Brightline Project Portal", SenderClass::automated},
      {"mailer-daemon@mx.tw.test", "Mail Delivery Subsystem", SenderClass::automated},
      {"newsletter@brewersweekly.com", "Brewers Weekly", SenderClass::automated},
      {"orders@northfieldprint.com", "Northfield Orders", SenderClass::role},
      {"all-staff@ferncliffe-eng.co.uk", "", SenderClass::role},
      {"it.support@firm.test", "", SenderClass::role},
      {"mary-kate.jones@firm.test", "", SenderClass::person},
      {"info@acme.test", "", SenderClass::role},
      {"exhibitors@copperkettle.org", "Copper Kettle Exhibitor Team", SenderClass::role},
      {"hq@acme.test", "Acme Support Desk", SenderClass::role},
      {"dana.whitfield@tw.test", "Dana Whitfield", SenderClass::person},
      // a list's own address or machinery is nobody's: it must not become a person
      {"tmda-users@tmda.test", "", SenderClass::role},
      {"spamassassin-devel@lists.sf.test", "", SenderClass::role},
      {"fork@lists.xent.test", "", SenderClass::role},
      {"linux-announce-request@mit.test", "", SenderClass::role},
      {"owner-cypherpunks@minder.test", "", SenderClass::role},
      {"bugzilla-daemon@hughes-family.test", "", SenderClass::automated},
      {"nobody@dogma.test", "", SenderClass::automated},
      {"rssfeeds@owner.test", "boingboing", SenderClass::automated},
      {"devon.talker@firm.test", "Devon Talker", SenderClass::person},
  };
  // The address is printed on failure, since the table has no other label for its rows.
  for (const auto& c : cases) EXPECT_EQ(classify_address({c.email, c.name}), c.want) << c.email;
}

TEST(Senders, OrganisationsAreRegistrableDomainsOutsidePersonalMail) {
  const std::vector<std::pair<std::string, std::string>> domains = {
      {"kesselwerk.de", "kesselwerk.de"},
      {"service.kesselwerk.de", "kesselwerk.de"},
      {"sales.cascadebev.com", "cascadebev.com"},
      {"mx.mail.tw.test", "tw.test"},
      {"foxglove-studio.co.uk", "foxglove-studio.co.uk"},
      {"studio.foxglove-studio.co.uk", "foxglove-studio.co.uk"},
      {"shop.example.com.au", "example.com.au"},
      {"Example.COM", "example.com"},
  };
  for (const auto& [domain, want] : domains) EXPECT_EQ(registrable_domain(domain), want) << domain;
  // Personal mail providers are shared by unrelated people, so their domains must not stand for an
  // organisation.
  for (const char* personal : {"gmail.com", "outlook.com", "yahoo.co.uk", "icloud.com", "btinternet.com", "web.de"})
    EXPECT_TRUE(personal_mail_domain(personal)) << personal;
  // gmail-consulting.com shows that beginning like a provider's name is not enough to count as
  // personal mail.
  for (const char* firm : {"kesselwerk.de", "cascadebev.com", "gmail-consulting.com"})
    EXPECT_FALSE(personal_mail_domain(firm)) << firm;

  struct Fit {
    std::string name, domain;
    bool fits;
  };
  // A name fits when the domain can be read out of its words, shortened or skipped where needed:
  // copperkettlefest takes Copper, Kettle and the start of Festival and passes over Beer. Initials
  // work too, Alpha Beta Corp for abc. Job titles and a person's name must fail, because they
  // stand beside organisation names in signatures.
  const std::vector<Fit> fits = {
      {"Brightline Builders", "brightlinebuild.com", true},
      {"Copper Kettle Beer Festival", "copperkettlefest.org", true},
      {"Kesselwerk GmbH", "kesselwerk.de", true},
      {"Cascade Beverage Distributors", "cascadebev.com", true},
      {"Foxglove Studio Ltd", "foxglove-studio.co.uk", true},
      {"Alpha Beta Corp", "abc.com", true},
      {"Project Manager", "brightlinebuild.com", false},
      {"Sales Manager North America", "kesselwerk.de", false},
      {"Category Manager", "cascadebev.com", false},
      {"Gary Novak", "brightlinebuild.com", false},
  };
  for (const auto& f : fits) EXPECT_EQ(name_fits_domain(f.name, f.domain), f.fits) << f.name << " / " << f.domain;
  // The suffix is dropped, the hyphen becomes a space and both words get a capital.
  EXPECT_EQ(name_from_domain("foxglove-studio.co.uk"), "Foxglove Studio");
  // a role sender's name names its organisation without the department
  for (const auto& [sender, org] :
       std::vector<std::pair<std::string, std::string>>{{"Strukt Software Billing", "Strukt Software"},
                                                        {"Northfield Orders", "Northfield"},
                                                        {"Harborline Freight", "Harborline Freight"},
                                                        {"Support", "Support"}})
    EXPECT_EQ(organisation_in_sender_name(sender), org) << sender;
  // a domain of one's own name is no organisation's
  struct Own {
    std::string email, name;
    bool own;
  };
  // The domain label may equal the part before the @ (ckloiber), an initial with the surname
  // (mlucas), the surname with "family", or a surname whose particles are run together
  // (vonderhagen). A surname that merely begins the label is not enough, so fordmotor stays an
  // organisation's domain.
  const std::vector<Own> own = {
      {"ckloiber@ckloiber.com", "", true},
      {"mark@mlucas.net", "Mark Lucas", true},
      {"craig@hughes-family.org", "Craig Hughes", true},
      {"patrick@vonderhagen.de", "Patrick von der Hagen", true},
      {"gnovak@brightlinebuild.com", "Gary Novak", false},
      {"sam@fe.co.uk", "Sam Patel", false},
      {"ford@fordmotor.test", "Henry Ford", false},
  };
  for (const auto& o : own) EXPECT_EQ(own_name_domain({o.email, o.name}), o.own) << o.email;
  // A dot separates first name and surname here. Without a separator, as in gnovak, the result is
  // empty rather than a guess at where the initial ends.
  EXPECT_EQ(name_from_address("marcus.bell@tw.test"), "Marcus Bell");
  EXPECT_EQ(name_from_address("gnovak@bl.test"), "");
}

// As with find_signature, a name that disagrees with the address means no signature. Organisations
// are returned as a list of candidates here, not as one settled name.
TEST(Senders, SignaturesGiveNameRoleAndOrganisationCandidates) {
  struct Case {
    std::string signature, email;
    std::string name, role;
    std::vector<std::string> orgs;  // name "" = no signature read
  };
  const std::vector<Case> cases = {
      {"Thanks,\nGary Novak\nProject Manager | Brightline Builders\n503-555-0142",
       "gnovak@brightlinebuild.com",
       "Gary Novak",
       "Project Manager",
       {"Brightline Builders"}},
      {"Kind regards\nKatrin Vogel\nSales Manager North America\nKesselwerk GmbH | Am Hafen 12 | 28217 Bremen",
       "k.vogel@kesselwerk.de",
       "Katrin Vogel",
       "Sales Manager North America",
       {"Kesselwerk GmbH"}},
      {"Bev Lindqvist | Account Manager\nNorthfield Print & Pack\n(971) 555-0199",
       "bev.lindqvist@northfieldprint.com",
       "Bev Lindqvist",
       "Account Manager",
       {"Northfield Print & Pack"}},
      {"Cheers,\nOliver\n--\nOliver Tan\nDesigner, Foxglove Studio",
       "oliver.tan@foxglove-studio.co.uk",
       "Oliver Tan",
       "Designer",
       {"Foxglove Studio"}},
      {"Warm regards,\nIn\xC3\xA8s\n\nIn\xC3\xA8s Moreau\nCreative Director\nFoxglove Studio Ltd",
       "ines@foxglove-studio.co.uk",
       "In\xC3\xA8s Moreau",
       "Creative Director",
       {"Foxglove Studio Ltd"}},
      {"Sal Romero\nSmokestack BBQ", "sal@smokestackbbq.com", "Sal Romero", "", {"Smokestack BBQ"}},
      {"Maya Okafor\nPhotography\nmayaokafor.com", "mayaokafor.photo@gmail.com", "Maya Okafor", "Photography", {}},
      // a firm named like its person is no fuller name; letters after a name; particles
      {"Regards,\nSean Keane\nContracts Manager\nKeane Construction Ltd\nTel 091 555 0192",
       "sean.keane@keanebuild.ie",
       "Sean Keane",
       "Contracts Manager",
       {"Keane Construction Ltd"}},
      {"Mark Tierney MSCSI\nTierney Quantity Surveyors",
       "mtierney@tierneyqs.ie",
       "Mark Tierney",
       "",
       {"Tierney Quantity Surveyors"}},
      {"Met vriendelijke groet,\nPieter de Vries\nCustomer Success Manager\nStrukt Software B.V.",
       "pieter.devries@struktsoftware.nl",
       "Pieter de Vries",
       "Customer Success Manager",
       {"Strukt Software B.V."}},
      // a first name alone is not stretched over an address of three parts
      {"Best,\nCiara", "ciara.doyle.viz@gmail.com", "Ciara", "", {}},
      {"Best,\nSomeone Else\nDirector", "maya.okafor@b.test", "", "", {}},
      {"Thanks,\nThe Platform Team", "team@b.test", "", "", {}},
  };
  for (const auto& c : cases) {
    auto info = read_signature(c.signature, c.email);
    // An empty name marks a row where reading must fail; its other fields are not compared.
    if (c.name.empty()) {
      EXPECT_FALSE(info.has_value()) << c.signature;
      continue;
    }
    // Stops the test before an empty result is dereferenced below.
    ASSERT_TRUE(info.has_value()) << c.signature;
    EXPECT_EQ(info->name, c.name) << c.signature;
    EXPECT_EQ(info->role, c.role) << c.signature;
    // The whole list is compared, so a surplus candidate fails the row just as a missing one does,
    // and order counts.
    EXPECT_EQ(info->org_candidates, c.orgs) << c.signature;
  }
}

}  // namespace
}  // namespace qz
