// The value stage: typed values and the subject each describes; what a sentence only
// asks, offers in the alternative or makes conditional states no value.
#include <gtest/gtest.h>

#include "values.hpp"

namespace qz {
namespace {

TEST(Values, AreTypedAndAttachedToTheirSubject) {
  struct Case {
    std::string sentence;
    std::vector<std::pair<std::string, std::string>> want;  // (attribute, value), in order
  };
  const DateContext ctx{CivilDate{2024, 3, 7}, NumericOrder::month_first};  // a Thursday
  const std::vector<Case> cases = {
      // dates and times take the nearest event of their clause
      {"The permit inspection is on Thursday the 14th, not the 12th.",
       {{"inspection date", "2024-03-14"}, {"inspection date", "2024-03-12"}}},
      {"Delivery is planned for 18.03.2024, and our technician will start the installation on 19.03.2024.",
       {{"delivery date", "2024-03-18"}, {"installation date", "2024-03-19"}}},
      {"The inspection is confirmed for 3/14 at 10:00 AM.",
       {{"inspection date", "2024-03-14"}, {"inspection time", "10:00"}}},
      {"The first payroll run is 4/1, and the last run on the old system is 3/29.",
       {{"first run date", "2024-04-01"}, {"last run date", "2024-03-29"}}},
      {"Exhibitor load-in opens at 7:00 AM.", {{"load-in time", "07:00"}}},
      {"Load-in is at 8:30 AM, not 7:00 AM like the first email said.",
       {{"load-in time", "08:30"}, {"load-in time", "07:00"}}},
      {"Your current support contract ends on 29 February.", {{"contract end date", "2024-02-29"}}},
      {"The billing migration starts on 3 June.", {{"start date", "2024-06-03"}}},
      // money with its currency, per unit, and its subject
      {"Our estimate comes to $48,500 in total.", {{"price", "USD 48500"}}},
      {"The $52,300 is over the approved budget of $50,000.", {{"budget", "USD 50000"}}},
      {"The case price in section 4 is $27.00 per case.", {{"price per case", "USD 27 per case"}}},
      {"The approved case price is $28.50, so section 4 was a typo.", {{"price per case", "USD 28.50 per case"}}},
      {"Three years at \xC2\xA3"
       "148,000 per year.",
       {{"price per year", "GBP 148000 per year"}}},
      {"The final invoice is EUR 186,400.", {{"price", "EUR 186400"}}},
      {"I'll send the invoice for the $400 deposit next week.", {{"deposit", "USD 400"}}},
      {"At $27.00 we lose about $4,800 a year.", {}},
      {"Our tender figure stands at \xE2\x82\xAC"
       "1,195,000 including the lift.",
       {{"price", "EUR 1195000"}}},
      // an amount per month is compared as such, named or not
      {"Rent is \xE2\x82\xAC"
       "3,200 per month with three months free.",
       {{"price per month", "EUR 3200 per month"}}},
      {"The agent told me \xE2\x82\xAC"
       "3,400 per month on the phone.",
       {{"price per month", "EUR 3400 per month"}}},
      // quantities, places, versions
      {"We'll bring 12 kegs across four styles.", {{"keg", "12 kegs"}}},
      {"We can only spare 10 kegs, not 12.", {{"keg", "10 kegs"}, {"keg", "12 kegs"}}},
      {"A print run of 20,000 labels per SKU.", {{"label per sku", "20000 labels"}}},
      {"Your contract: 400 lb Citra and 600 lb Mosaic.", {{"lb citra", "400 lb"}, {"lb mosaic", "600 lb"}}},
      {"Tidewater is now in Hall C.", {{"hall", "Hall C"}}},
      {"The crew will load in at 2 PM, not 3 PM.", {{"load-in time", "14:00"}, {"load-in time", "15:00"}}},
      // a day set aside was said before: the nearest one, not the next
      {"The design review is now Monday the 11th instead of the 4th.",
       {{"review date", "2024-03-11"}, {"review date", "2024-03-04"}}},
      {"The docs are for API version 3.4, not 3.2.", {{"api version", "3.4"}, {"api version", "3.2"}}},
      {"The app must run on version 3.2 of our API.", {{"api version", "3.2"}}},
      // two amounts set against each other are one unnamed thing; one alone names nothing
      {"Your letter of intent asked for $20,000, not $25,000.", {{"amount", "USD 20000"}, {"amount", "USD 25000"}}},
      {"We can supply the whole system for $2,400.", {}},
      {"The display won't fit in Room 2, so let's use Room 3.", {{"room", "Room 2"}, {"room", "Room 3"}}},
      // the statement before a trailing question
      {"The flyer says doors open at 11am - which is right?", {{"doors time", "11:00"}}},
      {"A booth at the Riverside Expo Center on Saturday.", {{"venue", "Riverside Expo Center"}}},
      {"The machine ships with controller firmware v4.2.1.", {{"firmware version", "4.2.1"}}},
      {"We will release version 2.4 of the SDK on 26 January.",
       {{"sdk version", "2.4"}, {"release date", "2024-01-26"}}},
      // no statement: questions, requests, conditionals, alternatives, ranges, deadlines
      {"Can your electrician come back before 4/2?", {}},
      {"Please have a forklift with at least 3 t capacity ready.", {}},
      {"If the price stays under $9,000, we'll sign the order.", {}},
      {"I can shoot on 3/26 or 3/27.", {}},
      {"We'll deliver on Monday, March 25 between 8 and 10 AM.", {{"delivery date", "2024-03-25"}}},
      {"I'll send the signed list by Friday.", {}},
      {"I'll call Annie and ask for 600 lb Citra instead of 400 lb.", {}},
      {"I'll update the event page tonight.", {}},
      {"Yes, the line is tested with 12 oz and 16 oz cans.", {}},
      {"I ran into the inspector this morning and she said it went well.", {}},
      // the day of writing says when the message happened, not a date the project holds
      {"Our board met this morning and approved the migration, with the cut-over on Saturday 16 March.",
       {{"cut-over date", "2024-03-16"}}},
      {"The inspection is today.", {}},
      {"The inspection is tomorrow.", {{"inspection date", "2024-03-08"}}},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& v : values_in(c.sentence, ctx)) got.emplace_back(v.attribute, v.value);
    EXPECT_EQ(got, c.want) << c.sentence;
  }
}

TEST(Values, AContradictedValueIsMarked) {
  const DateContext ctx{CivilDate{2024, 3, 29}, NumericOrder::month_first};
  auto found = values_in("Our purchase order says EUR 182,900 for the KW-400, not EUR 186,400.", ctx);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].value, "EUR 182900");
  EXPECT_FALSE(found[0].negated);
  EXPECT_EQ(found[1].value, "EUR 186400");
  EXPECT_TRUE(found[1].negated);
  EXPECT_EQ(found[1].attribute, "price");

  // "won't" a few words before the value contradicts it
  auto room = values_in("The model display won't fit in Room 2, so let's use Room 3.", ctx);
  ASSERT_EQ(room.size(), 2u);
  EXPECT_TRUE(room[0].negated);
  EXPECT_FALSE(room[1].negated);
}

}  // namespace
}  // namespace qz
