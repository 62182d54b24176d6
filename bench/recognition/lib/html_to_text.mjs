// Readable text from HTML, the same steps as the app's `htmlToText`
// (web/onboarding/sources/gmail_message.ts), mirrored here because the bench runs on plain
// node without the front end's TypeScript tool chain: no style or script content, tags as
// spaces, a few entities, white space collapsed.

export function htmlToText(html) {
  return html
    .replace(/<style\b[^>]*>[\s\S]*?<\/style\s*>/gi, '')
    .replace(/<script\b[^>]*>[\s\S]*?<\/script\s*>/gi, '')
    .replace(/<[^>]*>/g, ' ')
    .replace(/&nbsp;/g, ' ')
    .replace(/&amp;/g, '&')
    .replace(/&lt;/g, '<')
    .replace(/&gt;/g, '>')
    .replace(/\s+/g, ' ')
    .trim();
}
