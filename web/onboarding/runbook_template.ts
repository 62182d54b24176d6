// The tenant run-book as written at set-up: a Markdown document with YAML blocks. Names in
// double braces are filled by the identity step or later steps; the needs_me_rules list is
// rewritten from the chosen rules. The worked example at the end uses invented values.

export const RUNBOOK_TEMPLATE = `# Client Runbook — Template (tenant)

This file covers everything client-specific for a personal-sphere tenant: one person's context,
their identity, preferences, AI service and connectors. It extends the core run-book
\`quellion.runbook.md\` and never re-declares the shell, the tiers, the entity capabilities or
the limits defined there. Team- and company-sphere tenants are future work.

> **Template note.** Placeholders in double braces are filled at onboarding (the step is noted on
> each section) or marked *discovered* (populated by construction from the corpus). One filled
> copy exists per tenant. Editing this run-book is allowed; adding entities is not.

\`\`\`yaml
extends: quellion.runbook.md
schema: tenant-runbook/v1
filled_by: onboarding + construction
\`\`\`

---

## Tenant identity · *filled at onboarding steps 2–3*

\`\`\`yaml
org_name: "{{org_name}}"
account: "{{account_email}}"
user:
  name: "{{user_name}}"
  role: "{{user_role}}"
\`\`\`

## Preferences · *filled at onboarding step 3*

\`\`\`yaml
briefing_delivered: "{{briefing_schedule}}"
working_hours: "{{working_hours}}"
timezone: "{{timezone}}"
tone: "{{tone}}"               # default: concise
\`\`\`

## "Needs me today" rules · *filled at onboarding step 3*

These are the ranking inputs of the briefing view, picked from the catalogue at onboarding;
their order is their priority.

\`\`\`yaml
needs_me_rules:                # picked at onboarding; order = priority
  - broken_commitment          # on by default
  - blocked_project            # on by default
  - one_on_one_prep            # on by default
  - decision_needed            # off by default
  - new_escalation             # off by default
\`\`\`

## AI service · *filled at onboarding step 4*

\`\`\`yaml
ai:
  endpoint: "{{ai_endpoint}}"
  api_key_ref: "{{ai_key_ref}}"   # a reference to the stored secret; the key never lives here
  model: inherited                # pinned by the core run-book
\`\`\`

## Connectors · *filled at onboarding step 5*

\`\`\`yaml
connectors:
  gmail:
    enabled: "{{gmail_enabled}}"  # true after OAuth
    account: "{{gmail_account}}"
    scope: gmail.readonly
  slack: { enabled: false }       # phase 2
  calendar: { enabled: false }    # phase 2
\`\`\`

## Recognition tuning · *optional, default off, editable later*

Per-entity overrides on top of the core defaults. Empty means inherit, including the 0.80
auto-approve threshold, which stays global.

\`\`\`yaml
recognition:
  projects: {}
  commitments: {}
  network: {}
\`\`\`

## Discovered instances · *populated by construction, not authored*

Construction writes the instances it recognises under the core key spaces \`projects:*\`,
\`commitments:*\` and \`network:*\`.

\`\`\`yaml
discovered:
  projects: []                 # recognised at construction
  commitments: []              # recognised at construction
  network: []                  # recognised at construction
\`\`\`

---

## Provenance · *filled at onboarding step 3, then by each later step*

\`\`\`yaml
created_at: "{{created_at}}"
filled_at:
  identity: onboarding/step-2-3
  preferences: onboarding/step-3
  ai: onboarding/step-4
  connectors: onboarding/step-5
  discovered: construction
\`\`\`

---

### Worked example (illustrative; every value is invented)

\`\`\`yaml
extends: quellion.runbook.md
schema: tenant-runbook/v1
filled_by: onboarding + construction
org_name: "Brightwater Surveying"
account: "maren.holt@brightwater.example"
user:
  name: "Maren Holt"
  role: "Head of Field Operations"
briefing_delivered: "Weekdays · 7:30am local"
working_hours: "08:00–18:30"
timezone: "Europe/Oslo"
tone: "concise"
needs_me_rules:
  - broken_commitment
  - blocked_project
  - decision_needed
ai:
  endpoint: "https://api.minimax.io/v1/chat/completions"
  api_key_ref: "keychain:ai"
  model: inherited
connectors:
  gmail:
    enabled: "true"
    account: "maren.holt@brightwater.example"
    scope: gmail.readonly
  slack: { enabled: false }
  calendar: { enabled: false }
recognition:
  projects: {}
  commitments: {}
  network: {}
discovered:
  projects: ["projects:harbour-resurvey", "projects:north-quay-permits"]
  commitments: ["commitments:send-tide-tables-to-port-authority"]
  network: ["network:jonas-berg", "network:port-authority"]
created_at: "2025-03-04T08:12:45.120Z"
filled_at:
  identity: onboarding/step-2-3
  preferences: onboarding/step-3
  ai: onboarding/step-4
  connectors: onboarding/step-5
  discovered: construction
\`\`\`
`;
