/// <reference types="vite/client" />

/**
 * Deployment values of this build, taken by the Vite `define` from the flavour's deployment
 * file (cmake/deployment.json for the product, deployment.demo.json for the demo build).
 */
interface OrvexDeployment {
  /** "production", or "demo" when every outside service is the local stand-in. */
  readonly flavour: string;
  readonly appId: string;
  readonly productName: string;
  readonly version: string;
  readonly build: string;
  readonly cloudHost: string;
  readonly minimaxHost: string;
  readonly minimaxChatUrl: string;
  readonly minimaxKeyPage: string;
  readonly anthropicHost: string;
  readonly anthropicMessagesUrl: string;
  readonly anthropicKeyPage: string;
  readonly gmailOrigin: string;
}

declare const __ORVEX_DEPLOYMENT__: OrvexDeployment;
